// pictrove-devserver: the local Ombrelo service that development runs and tests sign in to.
#include "faults.h"
#include "options.h"
#include "service.h"
#include "util.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

using namespace pictrove::devserver;

namespace {

// Starts the local server from the command line and runs it until a stop signal arrives. Options
// are checked first, then the service gets its faults, update folder and stored state, and only
// then does it bind the port and announce it. A detached thread waits for the signal and calls
// stop(), while the main thread stays in run(). Problems found by main's own checks during the
// start print one line to stderr and give exit code 2, which keeps them apart from the 1 of a
// failed run.
int fail(const QString &text)
{
    std::fprintf(stderr, "pictrove-devserver: %s\n", qPrintable(text));
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // Stop signals are taken by one thread with sigwait, so block them before any other starts.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    // New threads inherit this mask. A thread started earlier would keep the signals unblocked,
    // and one of them could then end the process before sigwait sees it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that closes its connection early would otherwise kill the process on the next
    // write; ignored, the write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pictrove-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local Ombrelo service for development runs and tests."));
    parser.addHelpOption();
    const QCommandLineOption port_opt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption data_opt(QStringLiteral("data"), QStringLiteral("Data folder (state and images)."),
        QStringLiteral("dir"), QStringLiteral(".devserver-data"));
    const QCommandLineOption port_file_opt(
        QStringLiteral("port-file"), QStringLiteral("Write the port here once listening."), QStringLiteral("file"));
    const QCommandLineOption account_opt(QStringLiteral("account"),
        QStringLiteral("Account that sign-ins connect to (default demo)."), QStringLiteral("name"));
    const QCommandLineOption premium_opt(QStringLiteral("premium"), QStringLiteral("Mark the account premium."));
    const QCommandLineOption auto_opt(
        QStringLiteral("auto-approve"), QStringLiteral("Approve browser and device sign-ins without a click."));
    const QCommandLineOption no_gallery_opt(QStringLiteral("no-gallery"), QStringLiteral("Gallery calls answer 404."));
    const QCommandLineOption no_prefs_opt(QStringLiteral("no-prefs"), QStringLiteral("The prefs call answers 404."));
    const QCommandLineOption lifetime_opt(QStringLiteral("token-lifetime"),
        QStringLiteral("Lifetime of access tokens in seconds (default 3600)."), QStringLiteral("seconds"));
    const QCommandLineOption old_tokens_opt(QStringLiteral("no-refresh-tokens"),
        QStringLiteral("Issue tokens without refresh token, as before refresh tokens; no refresh or upgrade grant."));
    const QCommandLineOption interval_opt(QStringLiteral("device-interval"),
        QStringLiteral("Device sign-in poll interval in seconds (default 5)."), QStringLiteral("seconds"));
    const QCommandLineOption device_expiry_opt(QStringLiteral("device-expires-in"),
        QStringLiteral("Lifetime of a device code in seconds (default 600)."), QStringLiteral("seconds"));
    const QCommandLineOption poll_scale_opt(QStringLiteral("poll-scale"),
        QStringLiteral("Factor on the poll interval that the server enforces (default 1)."), QStringLiteral("factor"));
    const QCommandLineOption code_lifetime_opt(QStringLiteral("code-lifetime"),
        QStringLiteral("Lifetime of an authorisation code in seconds (default 600)."), QStringLiteral("seconds"));
    const QCommandLineOption fault_opt(QStringLiteral("fault"),
        QStringLiteral("Inject a fault, e.g. path=/api/upload,status=503,count=4 (repeatable)."),
        QStringLiteral("spec"));
    const QCommandLineOption updates_opt(QStringLiteral("updates"),
        QStringLiteral("Serve this folder under /pictrove/ as the update server does."), QStringLiteral("dir"));
    const QCommandLineOption quiet_opt(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    // An option missing from this list is unknown to the parser, and process() ends the program
    // when it is given.
    for (const QCommandLineOption &o : {port_opt, data_opt, port_file_opt, account_opt, premium_opt, auto_opt,
             no_gallery_opt, no_prefs_opt, lifetime_opt, old_tokens_opt, interval_opt, device_expiry_opt,
             poll_scale_opt, code_lifetime_opt, fault_opt, updates_opt, quiet_opt})
        parser.addOption(o);
    // process() exits by itself for --help, for an unknown option and for an option without its
    // value, so the code below sees only well-formed input.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    Options options;
    // Leaves the default from Options in place when the option was not given. On a bad value it
    // has already printed the reason, so the caller only has to return the exit code.
    auto set = [&](const char *name, const QCommandLineOption &o) -> bool {
        if (!parser.isSet(o))
            return true;
        if (const auto problem = set_option(options, name, to_std(parser.value(o)))) {
            fail(*problem);
            return false;
        }
        return true;
    };
    // The names are the keys of set_option, with underscores, and not the dashed command-line
    // spellings. The chain stops at the first bad value, so one error is printed at most.
    if (!set("account", account_opt) || !set("token_lifetime", lifetime_opt) || !set("device_interval", interval_opt) ||
        !set("device_expires_in", device_expiry_opt) || !set("poll_scale", poll_scale_opt) ||
        !set("code_lifetime", code_lifetime_opt))
        return 2;
    // These options carry no value; being present is the setting. The three "no-" forms are
    // negated because Options stores what is switched on.
    options.auto_approve = parser.isSet(auto_opt);
    options.gallery = !parser.isSet(no_gallery_opt);
    options.prefs = !parser.isSet(no_prefs_opt);
    options.refresh_tokens = !parser.isSet(old_tokens_opt);

    bool port_ok = false;
    const int port = parser.value(port_opt).toInt(&port_ok);
    // toInt gives 0 for unreadable text, and 0 is a valid request for any free port, so only
    // port_ok can tell the two apart.
    if (!port_ok || port < 0 || port > 65535)
        return fail(QStringLiteral("invalid port %1").arg(parser.value(port_opt)));
    const QString data_dir = QDir(parser.value(data_opt)).absolutePath();

    Service service(data_dir, options, parser.isSet(quiet_opt));
    // Faults are added in the order given on the command line. One bad spec ends the start before
    // the port is bound.
    for (const QString &spec : parser.values(fault_opt)) {
        Fault fault;
        if (const auto problem = fault_from_spec(to_std(spec), &fault))
            return fail(*problem);
        service.add_fault(fault);
    }
    if (parser.isSet(updates_opt)) {
        if (!QFileInfo(parser.value(updates_opt)).isDir())
            return fail(QStringLiteral("no such folder: %1").arg(parser.value(updates_opt)));
        service.serve_updates(parser.value(updates_opt));
    }
    QString error;
    if (!service.load(&error))
        return fail(error);
    // Runs only after load has succeeded, since premium belongs to an account in the stored state
    // and not to Options.
    if (parser.isSet(premium_opt))
        service.make_premium();

    // With port 0 the system picks the number, so everything below must report bound and not port.
    const int bound = service.bind(port);
    if (bound < 0)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
    if (parser.isSet(port_file_opt)) {
        // QSaveFile writes to a temporary file and renames it in commit(), so a script waiting for
        // this file never reads half a number. It is written after the bind, when the port is
        // known.
        QSaveFile file(parser.value(port_file_opt));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(bound) + '\n') < 0 || !file.commit())
            return fail(QStringLiteral("cannot write %1").arg(parser.value(port_file_opt)));
    }
    std::printf("pictrove-devserver: http://127.0.0.1:%d (data in %s)\n", bound, qPrintable(data_dir));
    // Into a pipe or file, stdout is buffered in blocks; without the flush a parent process
    // waiting for this line would not get it while the server runs.
    std::fflush(stdout);

    // sigwait returns like a normal call, so stop() may take locks and allocate memory, which a
    // signal handler must not do. The thread is detached because run() can also end without a
    // signal, and a join would then wait forever.
    std::thread([&service, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        service.stop();
    }).detach();

    return service.run() ? 0 : 1;
}
