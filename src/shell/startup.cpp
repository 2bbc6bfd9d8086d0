#include "shell/startup.h"

#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "service/account.h"
#include "shell/application.h"
#include "shell/background.h"
#include "shell/dependency_checker.h"
#include "shell/fileactions.h"
#include "shell/instance_channel.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"
#include "shell/screenshot_files.h"
#include "shell/translations.h"
#include "shell/unsent.h"
#include "theme/theme.h"
#include "update/install.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace pictrove {

namespace {

// A text quoted the way the log has always shown argument lists.
QString quote_item(const QString &text)
{
    const bool has_single = text.contains(QLatin1Char('\''));
    const bool has_double = text.contains(QLatin1Char('"'));
    const QChar quote = has_single && !has_double ? QLatin1Char('"') : QLatin1Char('\'');
    QString out = quote;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + quote;
}

// How long the end of the program waits for copies still on their way to the desktop's
// clipboard tools (a link copied just before quitting).
constexpr int CLIPBOARD_HAND_OVER_MS = 3000;

}  // namespace

CommandLine classify_command_line(const QStringList &arguments)
{
    CommandLine result;
    if (arguments.isEmpty())
        return result;
    const QString &first = arguments.first();
    if (first == QStringLiteral("edit") || first == QStringLiteral("upload")) {
        result.kind = first == QStringLiteral("edit") ? CommandLine::Kind::Edit : CommandLine::Kind::Upload;
        result.command = first;
        result.files = arguments.mid(1);
        if (result.kind == CommandLine::Kind::Edit && result.files.size() > 1)
            result.files = result.files.mid(0, 1);
        return result;
    }
    if (QFileInfo(first).isFile()) {
        result.kind = CommandLine::Kind::Edit;
        result.command = QStringLiteral("edit");
        result.files = {first};
    }
    return result;
}

QString format_arguments(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return QStringLiteral("-");
    QStringList items;
    for (const QString &arg : arguments)
        items << quote_item(arg);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString start_line(const QStringList &arguments, const QString &executable, bool after_update)
{
    return QStringLiteral("Start ") + APP_NAME + QLatin1Char(' ') + APP_VERSION + QStringLiteral(", Aufruf: ") +
        format_arguments(arguments) + QStringLiteral(", ausfuehrbar: ") + executable +
        QStringLiteral(", nach Update: ") + (after_update ? QStringLiteral("ja") : QStringLiteral("nein"));
}

QString lock_dir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

std::unique_ptr<QLockFile> acquire_instance_lock(const QString &dir)
{
    auto lock = std::make_unique<QLockFile>(QDir(dir).filePath(LOCK_FILE_NAME));
    lock->setStaleLockTime(0);
    if (lock->tryLock(100))
        return lock;
    if (lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile() && lock->tryLock(100))
        return lock;
    return nullptr;
}

int run_main(int argc, char **argv)
{
    const Logger log = setup_logging();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    log.info(start_line(arguments, executable_path(), qEnvironmentVariableIsSet("PICTROVE_WAIT_PID")));

    const CommandLine command = classify_command_line(arguments);
    if (command.is_file_action()) {
        if (command.files.isEmpty()) {
            log.error(command.command + QStringLiteral(": keine Datei angegeben"));
            return 1;
        }
        try {
            return run_file_action(command) ? 0 : 1;
        } catch (...) {
            log_unhandled_current_exception();
            return 1;
        }
    }

    // The resident program, in this order. First the wait for a predecessor that an update is
    // replacing: it may still be on its way out, so the lock is taken as soon as it lets go of
    // it. Giving up while it still runs could leave nothing running once it has ended, so the
    // lock is tried for as long as it runs.
    std::unique_ptr<QLockFile> lock;
    const auto try_lock = [&lock] {
        lock = acquire_instance_lock();
        return lock != nullptr;
    };
    const std::optional<qint64> previous = update::wait_for_previous(update::WAIT_FOR_PREVIOUS_MS, try_lock);
    while (!lock && previous && update::process_exists(*previous) && !try_lock())
        QThread::msleep(update::WAIT_POLL_MS);
    if (!lock)
        try_lock();
    if (!lock) {
        log.warning(QStringLiteral("Läuft bereits, diese Instanz beendet sich."));
        if (ask_running_instance_to_show())
            log.info(QStringLiteral("Fenster der laufenden Instanz angefordert"));
        return 0;
    }
    // Captures an earlier run left behind (killed mid-upload, for example); old kept ones.
    clean_capture_dir();
    prune_unsent();

    // Then, on Windows, the named running mutex the installer looks for.
    update::hold_running_mutex();

    platform::configure_qt();
    PictroveApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    platform::ensure_desktop_entry();
    install_qt_translations(app);
    theme::apply(app);
    InstanceChannel instances;
    instances.listen();

    QStringList tools;
    {
        Config config;
        tools = warn_about_missing_programs(
            config, DependencyChecker::check_dependencies(), &DependencyChecker::show_dependency_warning);
    }

    std::unique_ptr<PictroveWindow> window;
    try {
        window = std::make_unique<PictroveWindow>();
        window->show_on_start();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        log.error(QStringLiteral("Kritischer Fehler beim Start: ") + text);
        QMessageBox::critical(nullptr, APP_NAME, QStringLiteral("Das Programm konnte nicht starten:\n\n") + text);
        return 1;
    }
    log.info(
        APP_NAME + QLatin1Char(' ') + APP_VERSION + QStringLiteral(", Werkzeuge: ") + tools.join(QStringLiteral(", ")));
    // A second start asks for the window; a logout's SIGTERM and Ctrl+C end as "Beenden" does.
    QObject::connect(&instances, &InstanceChannel::show_requested, window.get(), &PictroveWindow::show_window);
    QuitSignals quit_signals;
    QObject::connect(&quit_signals, &QuitSignals::received, window.get(), [&window, &log](int number) {
        log.info(QStringLiteral("%1 erhalten, beende").arg(QuitSignals::name(number)));
        window->quit_application();
    });
    const int status = app.exec();
    window.reset();
    // A sign-out at the service may still be under way, and the last copies on their way to the
    // desktop's clipboard tools.
    wait_for_revoke();
    const bool clipboard_done = ClipboardManager::wait_for_fallbacks(CLIPBOARD_HAND_OVER_MS, true);
    if (!clipboard_done || running_background_threads() > 0) {
        // A thread that would not end in time must not meet the static destruction of the
        // process: end without it, after releasing the lock.
        log.warning(QStringLiteral("Beende, obwohl noch Hintergrundarbeit läuft"));
        lock.reset();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace pictrove
