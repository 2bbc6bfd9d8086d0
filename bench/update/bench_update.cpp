// Update benchmarks.
//
//   bench_update download BUILD_DIR [MEGABYTES]
//       a file of that size (default 100 MB) published in an update folder with a key pair made
//       for the run, served by the local service: the manifest check and the verified download
//       in this process: wall time, resident memory before and at its peak, and the progress
//       calls against the 64 KiB pieces
//   bench_update handover BUILD_DIR [RUNS]
//       (in a headless desktop) the built program as "Pictrove.AppImage" finds itself served as
//       9.9.9 (signed with the build folder's test key), downloads and installs: the time from
//       the verified download ("Update geladen", where the installation starts, as after
//       "Aktualisieren") to the new instance's window on the screen, median of RUNS (default 5)
#include "update/update.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <signal.h>

using namespace pictrove;

namespace {

// Paths are built on demand from the one build folder. main stores it as an absolute path, so the
// child processes get names that do not depend on a working directory.
struct Tools {
    QString build;
    QString binary() const { return build + QStringLiteral("/pictrove"); }
    QString devserver() const { return build + QStringLiteral("/devserver/pictrove-devserver"); }
    QString sign() const { return build + QStringLiteral("/devserver/pictrove-sign"); }
    QString test_key() const { return build + QStringLiteral("/update-test-key/private.pem"); }
};

// Returns 1, so that a caller can report and leave with one statement. The text goes to stderr and
// the measurements on stdout stay apart from it.
int fail(const QString &text)
{
    std::fprintf(stderr, "bench_update: %s\n", qPrintable(text));
    return 1;
}

// A line of /proc/self/status in KiB.
long status_kib(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The name has to include its colon, as in "VmRSS:". From "VmRSS:   5120 kB" the cut
        // leaves the padding and "5120 kB", trimming drops the padding, and the first word gives
        // 5120. A name that is not found ends in -1.
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Blocks until the tool has ended and returns its standard output. ok becomes false when the tool
// does not start, takes longer than 300 s, crashes or exits with a code other than 0; its error
// output is passed on only then.
QByteArray run(const QString &program, const QStringList &args, bool *ok)
{
    QProcess process;
    process.start(program, args);
    *ok = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok)
        std::fprintf(stderr, "%s", process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

void stop_server(QProcess &server)
{
    // Asks politely first and kills after 5 s without an end. The last wait collects the killed
    // process before its QProcess goes out of scope. With a process that is not running, these
    // calls do nothing, so start_server can use this for a failed start too.
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished(5000);
}

// The local service serving `folder`; its address, or empty.
QString start_server(const Tools &tools, const QString &folder, const QString &work, QProcess &server)
{
    const QString port_file = QDir(work).filePath(QStringLiteral("port"));
    QDir().mkpath(folder);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The port is not known beforehand: the call passes 0 and the loop below reads the real number
    // from the port file.
    server.start(tools.devserver(),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"), port_file,
            QStringLiteral("--data"), QDir(work).filePath(QStringLiteral("data")), QStringLiteral("--updates"), folder,
            QStringLiteral("--quiet")});
    // Up to 200 looks with 50 ms between them, about 10 s. A port file that is absent, empty or
    // not a number counts as not ready, because toInt then gives 0 and only a positive port ends
    // the wait.
    for (int i = 0; i < 200; ++i) {
        QFile file(port_file);
        if (file.open(QIODevice::ReadOnly)) {
            const int port = file.readAll().trimmed().toInt();
            if (port > 0)
                return QStringLiteral("http://127.0.0.1:%1").arg(port);
        }
        if (server.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    // The process is ended here, so a caller that gets the empty address can return without
    // stopping anything itself.
    stop_server(server);
    return {};
}

// Makes a key, writes a file, starts the service, publishes the file and then fetches it back
// through the update code in this process. Once the service runs, the error exits stop it before
// they return.
int download_bench(const Tools &tools, int megabytes)
{
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("site"));
    bool ok = false;
    const QString key = work.filePath(QStringLiteral("key.pem"));
    // The tool prints the public key, which is kept in memory for the signature check, and gets
    // the path for the private key, which the publish call below passes on.
    const QString public_key = QString::fromLatin1(run(tools.sign(), {QStringLiteral("keygen"), key}, &ok).trimmed());
    if (!ok)
        return fail(QStringLiteral("keygen failed"));

    // The file, written in pieces (this process must not hold it).
    const QString source = work.filePath(QStringLiteral("Pictrove-9.9.9.AppImage"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return fail(file.errorString());
        // The buffer may start uninitialized because the loop fills all its bytes before each
        // write. The bytes depend on the piece as well: piece 0 starts with 0, 7, 14 and piece 1
        // with 131, 138, 145. The block around it closes the file before the publishing tool reads
        // it.
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            for (int j = 0; j < piece.size(); ++j)
                piece[j] = char((i * 131 + j * 7) & 0xff);
            file.write(piece);
        }
    }
    QProcess server;
    const QString url = start_server(tools, folder, work.path(), server);
    if (url.isEmpty())
        return fail(QStringLiteral("the local service did not start"));
    // Publishing comes after the start of the service, because the base URL contains the port that
    // was chosen there.
    run(tools.sign(),
        {QStringLiteral("publish"), key, folder, QStringLiteral("9.9.9"), source, QStringLiteral("--base-url"),
            url + QStringLiteral("/pictrove")},
        &ok);
    QFile::remove(source);
    if (!ok) {
        stop_server(server);
        return fail(QStringLiteral("publish failed"));
    }

    const QString target = work.filePath(QStringLiteral("download"));
    QDir().mkpath(target);
    try {
        QElapsedTimer clock;
        clock.start();
        const auto release = update::fetch_latest(
            QStringLiteral("stable"), url + QStringLiteral("/pictrove/stable/latest.json"), {public_key});
        const double check_ms = double(clock.nsecsElapsed()) / 1e6;
        // A missing release is thrown as the same error type the update calls use, so that it
        // takes the one exit in the catch block, which stops the service.
        if (!release)
            throw update::UpdateError(QStringLiteral("no release found"));
        // Both values are read after the manifest check, so that its memory is part of the
        // starting point and not of the download's growth. VmHWM is the highest resident size so
        // far and does not fall again.
        const long rss_before = status_kib("VmRSS:");
        const long peak_before = status_kib("VmHWM:");
        long calls = 0;
        qint64 last = 0;
        bool monotone = true;
        clock.restart();
        const QString path = update::download(
            *release,
            [&](qint64 done, qint64) {
                ++calls;
                // Once false, it stays false. The count has to rise strictly from 0, so a repeated
                // value or a first call with 0 bytes done breaks it too.
                monotone = monotone && done > last;
                last = done;
            },
            nullptr, target);
        const double download_ms = double(clock.nsecsElapsed()) / 1e6;
        const long peak_after = status_kib("VmHWM:");
        const qint64 size = release->file.size;
        // Rounds up, so that a last partial piece counts: with pieces of 65536 bytes, 100 MB are
        // 1600 pieces and one byte more makes 1601.
        const qint64 pieces = (size + update::PIECE_BYTES - 1) / update::PIECE_BYTES;
        std::printf("file %lld bytes (%d MB)\n", size, megabytes);
        std::printf("manifest check (two requests, signature): %.1f ms\n", check_ms);
        // The rate is in MB of 1048576 bytes per second: 104857600 bytes in 500 ms are 100 / 0.5 =
        // 200 MB/s.
        std::printf("download and verify: %.0f ms (%.0f MB/s)\n", download_ms,
            double(size) / 1048576.0 / (download_ms / 1000.0));
        // Growth counts from the higher of the two earlier values. With 40000 KiB resident, an
        // earlier peak of 42000 and a later one of 43000 it is +1000 KiB; a download that stays
        // below the old peak shows 0.
        std::printf("RSS before %ld KiB, peak before %ld KiB, peak after %ld KiB: growth %+ld KiB\n", rss_before,
            peak_before, peak_after, peak_after - std::max(rss_before, peak_before));
        std::printf("progress calls %ld for %lld pieces of 64 KiB (%s)\n", calls, pieces,
            calls <= pieces && monotone ? "at most one per piece" : "MORE THAN ONE PER PIECE");
        QFile::remove(path);
    } catch (const update::UpdateError &e) {
        stop_server(server);
        return fail(e.message());
    }
    stop_server(server);
    return 0;
}

// The log lines of a process ending with `text`: the time stamp and the process id.
struct LogLine {
    QDateTime time;
    qint64 pid = 0;
};
// Reads the whole log again on each call and returns the first match, or nothing while the log
// does not exist yet, so it suits polling. The text may stand anywhere in the line.
std::optional<LogLine> find_line(const QString &log_path, const QString &text, qint64 other_than = 0)
{
    QFile file(log_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QStringLiteral(" - "));
        // A line needs at least four parts between " - ", of which the first is the time and the
        // second the process id. With the default of 0 for other_than, a line whose second part is
        // not a number is skipped as well, because it converts to 0.
        if (parts.size() < 4 || !line.contains(text) || parts[1].toLongLong() == other_than)
            continue;
        return LogLine {
            QDateTime::fromString(parts[0], QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")), parts[1].toLongLong()};
    }
    return std::nullopt;
}

// True once xdotool prints at least one visible window of the process. If xdotool cannot be
// started, its output is empty and the answer is false, just as for a window that is not there
// yet.
bool window_of(qint64 pid)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    xdotool.waitForFinished(5000);
    return !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

int handover_bench(const Tools &tools, int runs)
{
    if (!QFile::exists(tools.test_key()))
        return fail(QStringLiteral("the build folder has no update test key (configure it with tests and openssl)"));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return fail(QStringLiteral("no display: run inside tests/session/run-headless"));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Each run gets a folder of its own for the service, the configuration and the installed
        // program, so that no run finds what an earlier one left behind.
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("site"));
        QProcess server;
        const QString url = start_server(tools, folder, work.path(), server);
        if (url.isEmpty())
            return fail(QStringLiteral("the local service did not start"));
        bool ok = false;
        run(tools.sign(),
            {QStringLiteral("publish"), tools.test_key(), folder, QStringLiteral("9.9.9"), tools.binary(),
                QStringLiteral("--name"), QStringLiteral("Pictrove-9.9.9.AppImage"), QStringLiteral("--base-url"),
                url + QStringLiteral("/pictrove")},
            &ok);
        const QString app = work.filePath(QStringLiteral("app/Pictrove.AppImage"));
        QDir().mkpath(QFileInfo(app).absolutePath());
        const QString config = work.filePath(QStringLiteral("config"));
        QDir().mkpath(config + QStringLiteral("/Pictrove"));
        QFile prefs(config + QStringLiteral("/Pictrove/Pictrove Desktop.conf"));
        // The checks run from left to right and stop at the first failure. The copy keeps the
        // permissions of the built program, so it can be started; it is this copy and not the
        // build folder's program that the run starts.
        if (!ok || !QFile::copy(tools.binary(), app) || !prefs.open(QIODevice::WriteOnly)) {
            stop_server(server);
            return fail(QStringLiteral("could not prepare the run"));
        }
        prefs.write("[General]\nauto_update=true\n");
        prefs.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The environment leads the program to the prepared preferences and the local service
        // instead of the user's own. An inherited PICTROVE_WAIT_PID is taken out so that it does
        // not reach the program.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
        env.insert(QStringLiteral("PICTROVE_UPDATE_URL"), url + QStringLiteral("/pictrove"));
        env.remove(QStringLiteral("PICTROVE_WAIT_PID"));
        QProcess old;
        old.setProcessEnvironment(env);
        old.setStandardOutputFile(QProcess::nullDevice());
        old.setStandardErrorFile(QProcess::nullDevice());
        old.start(app, {});
        const QString log = config + QStringLiteral("/pictrove/pictrove.log");
        std::optional<LogLine> loaded;
        std::optional<LogLine> started;
        QDateTime shown;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000 && !shown.isValid()) {
            QCoreApplication::processEvents();
            // The manifest is removed as soon as the download is logged: the new instance is the
            // same binary, so it would otherwise find 9.9.9 as an update again.
            if (!loaded && (loaded = find_line(log, QStringLiteral(" - INFO - Update geladen: "))))
                QFile::remove(folder + QStringLiteral("/stable/latest.json"));
            if (loaded && !started)
                started = find_line(log, QStringLiteral(", nach Update: ja"));
            // The process id comes from the new instance's own log line, so a window of the old
            // one does not count. The time is taken after xdotool returns, so its run is part of
            // the result.
            if (started && window_of(started->pid))
                shown = QDateTime::currentDateTime();
            // Waits 20 ms between looks while only log lines are awaited, and 2 ms once the window
            // is next, because that pause adds to the measured time.
            QThread::msleep(started ? 2 : 20);
        }
        // The new instance is not the process held in old, so it is ended through the id from the
        // log. This also happens when its window never came.
        if (started)
            ::kill(pid_t(started->pid), SIGTERM);
        old.waitForFinished(10000);
        stop_server(server);
        if (!shown.isValid())
            return fail(QStringLiteral("run %1: no new window within 60 s").arg(i + 1));
        // A valid shown implies started, and that was searched only after loaded was set, so
        // loaded has a value here. Both times are wall-clock times with milliseconds: the start is
        // the log's stamp, the end this process's clock.
        times.push_back(double(loaded->time.msecsTo(shown)));
        std::printf("run %d: %.0f ms\n", i + 1, times.back());
        QThread::msleep(500);
    }
    // Sorting puts the extremes at the ends and the median in the middle; with an even number of
    // runs the upper of the two middle values is taken, the third of four.
    std::sort(times.begin(), times.end());
    std::printf("verified download to the new window: median %.0f ms, min %.0f ms, max %.0f ms (%d runs)\n",
        times[times.size() / 2], times.front(), times.back(), runs);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The application object has to exist before the modes run: its argument list is read here,
    // and handover_bench processes events through it.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return fail(QStringLiteral("usage: bench_update download|handover BUILD_DIR [MEGABYTES|RUNS]"));
    const Tools tools {QDir(args[2]).absolutePath()};
    if (args[1] == QLatin1String("download"))
        return download_bench(tools, args.size() > 3 ? args[3].toInt() : 100);
    if (args[1] == QLatin1String("handover"))
        return handover_bench(tools, args.size() > 3 ? args[3].toInt() : 5);
    return fail(QStringLiteral("unknown mode ") + args[1]);
}
