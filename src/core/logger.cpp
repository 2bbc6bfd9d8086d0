/*
 * Turns each log message into one UTF-8 record and appends it to every open log file and, when
 * there is one, to standard error. Logger calls, Qt's own messages and the terminate handler all
 * end in write_record, which drops records below the current level and writes under the mutex of
 * the single LogState. Until setup_logging has run there is no file and no standard error output,
 * so records go nowhere. setup_logging may be repeated: it adds only what is still absent and sets
 * the level anew.
 */
#include "core/logger.h"

#include "core/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#ifdef __GNUG__
#include <cxxabi.h>
#endif

#ifdef Q_OS_WIN
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pictrove {

namespace {

qint64 current_pid()
{
#ifdef Q_OS_WIN
    return _getpid();
#else
    return getpid();
#endif
}

// Appends records to one file and rolls it over before it would reach the size limit.
class RotatingFile {
public:
    explicit RotatingFile(QString path) : path_(std::move(path)) { }

    // The log holds every text put on the clipboard: readable by its owner only, from the moment
    // it exists (and also when an older version made it open to others).
    bool open()
    {
        file_.setFileName(path_);
        // The permissions passed here apply only when this call creates the file.
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
#ifndef Q_OS_WIN
        // An existing file keeps its mode when opened, so it is tightened through the open handle:
        // 0644 has the group and other bits 0044 set and becomes 0600.
        struct stat st { };
        if (::fstat(file_.handle(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::fchmod(file_.handle(), S_IRUSR | S_IWUSR);
#endif
        return true;
    }

    const QString &path() const
    {
        return path_;
    }

    // Called with the LogState mutex held. At 999,900 bytes a record of 100 bytes reaches the
    // limit and rolls the file over first, one of 99 does not. An empty file is never rolled, so a
    // record larger than the limit is still written.
    void write(const QByteArray &record)
    {
        if (!file_.isOpen())
            return;
        // Another process may write the same file, so judge by the size on disk.
        const qint64 size = QFileInfo(path_).size();
        if (size > 0 && size + record.size() >= LOG_MAX_BYTES)
            roll_over();
        // roll_over reopens the file and that can fail; this file then takes no more records.
        if (!file_.isOpen())
            return;
        file_.write(record);
        // Hands the bytes to the system at once, so the next size check counts them and an abort
        // does not lose them.
        file_.flush();
    }

private:
    // With three backups, ".3" is deleted, ".2" becomes ".3", ".1" becomes ".2" and the live file
    // becomes ".1"; then open starts a new one.
    void roll_over()
    {
        file_.close();
        QFile::remove(backup(LOG_BACKUP_COUNT));
        // Runs from the oldest down, because QFile::rename does not overwrite an existing target.
        for (int i = LOG_BACKUP_COUNT - 1; i >= 1; --i) {
            if (QFile::exists(backup(i)))
                QFile::rename(backup(i), backup(i + 1));
        }
        QFile::rename(path_, backup(1));
        open();
    }

    QString backup(int n) const
    {
        return path_ + QLatin1Char('.') + QString::number(n);
    }

    QString path_;
    QFile file_;
};

// The mutex guards the list of files and keeps whole records from mixing.
struct LogState {
    std::mutex mutex;
    LogLevel level = LogLevel::Info;
    std::vector<std::unique_ptr<RotatingFile>> files;
    bool to_stderr = false;
    bool handlers_installed = false;
};

LogState &state()
{
    static LogState *s = new LogState;  // never destroyed: threads may log during exit
    return *s;
}

// Descriptor 2 can be closed, and a Windows program without a console has a negative one. Writing
// there would fail or reach a file that reused the number.
bool has_stderr()
{
#ifdef Q_OS_WIN
    return stderr != nullptr && _fileno(stderr) >= 0;
#else
    return stderr != nullptr && fcntl(STDERR_FILENO, F_GETFD) != -1;
#endif
}

void write_record(LogLevel level, const QString &message, const QString &trace)
{
    LogState &s = state();
    if (static_cast<int>(level) < static_cast<int>(s.level))
        return;
    // Formatting happens before the lock is taken, which keeps the lock short; two threads may
    // therefore write in another order than their timestamps.
    QString line = format_log_line(QDateTime::currentDateTime(), current_pid(), level, message);
    if (!trace.isEmpty())
        line += QLatin1Char('\n') + trace;
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto &file : s.files)
        file->write(bytes);
    if (s.to_stderr) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }
}

void qt_message_handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    LogLevel level = LogLevel::Info;
    switch (type) {
    case QtDebugMsg: level = LogLevel::Debug; break;
    case QtInfoMsg: level = LogLevel::Info; break;
    case QtWarningMsg: level = LogLevel::Warning; break;
    case QtCriticalMsg: level = LogLevel::Error; break;
    // Qt ends the process itself once the handler returns from a fatal message, so recording it is
    // enough.
    case QtFatalMsg: level = LogLevel::Critical; break;
    }
    write_record(level, message, {});
}

void terminate_handler()
{
    // An uncaught exception is still current here. Other causes, such as destroying a joinable
    // std::thread, leave none.
    if (std::current_exception())
        log_unhandled_current_exception();
    else
        write_record(LogLevel::Critical, QStringLiteral("Unbehandelter Fehler"),
            QStringLiteral("std::terminate ohne aktive Ausnahme"));
    // A terminate handler must not return.
    std::abort();
}

QString demangle(const char *name)
{
#ifdef __GNUG__
    int status = 0;
    // The result is allocated with malloc, hence std::free. "St13runtime_error" becomes
    // "std::runtime_error"; a name that cannot be converted is returned as it is.
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString out = QString::fromUtf8(readable);
        std::free(readable);
        return out;
    }
#endif
    return QString::fromUtf8(name);
}

}  // namespace

QString level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Critical: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("INFO");
}

QString format_log_line(const QDateTime &when, qint64 pid, LogLevel level, const QString &message)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" - ") + QString::number(pid) +
        QStringLiteral(" - ") + level_name(level) + QStringLiteral(" - ") + message;
}

void Logger::log(LogLevel level, const QString &message, const QString &trace) const
{
    write_record(level, message, trace);
}

void Logger::exception(const QString &message, const std::exception &e) const
{
    write_record(LogLevel::Error, message, describe_exception(e));
}

QString describe_exception(const std::exception &e)
{
    // std::exception is polymorphic, so typeid names the thrown class and not the base class of
    // the reference.
    return demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

QString describe_current_exception()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return QStringLiteral("keine Ausnahme");
    // An exception_ptr gives no direct access to its object; rethrowing it is the way to sort it
    // by type.
    try {
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        return describe_exception(e);
    } catch (...) {
#ifdef __GNUG__
        // Covers thrown values that are no std::exception: "throw 42" is described as "int".
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            return demangle(type->name());
#endif
        return QStringLiteral("unbekannter Fehler");
    }
}

void log_unhandled_current_exception()
{
    write_record(LogLevel::Critical, QStringLiteral("Unbehandelter Fehler"), describe_current_exception());
}

Logger setup_logging(LogLevel level)
{
    LogState &s = state();
    const QString path = QFileInfo(log_path()).absoluteFilePath();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.level = level;
        bool have_file = false;
        for (const auto &file : s.files)
            have_file = have_file || file->path() == path;
        if (!have_file) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            auto file = std::make_unique<RotatingFile>(path);
            // A file that does not open is not kept, so the next setup_logging tries again.
            if (file->open())
                s.files.push_back(std::move(file));
        }
        if (!s.to_stderr && has_stderr())
            s.to_stderr = true;
        if (!s.handlers_installed) {
            s.handlers_installed = true;
            qInstallMessageHandler(qt_message_handler);
            std::set_terminate(terminate_handler);
        }
    }
    return Logger(QStringLiteral("pictrove"));
}

Logger get_logger(const QString &name)
{
    return Logger(name);
}

void reset_logging_for_tests()
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Destroying the entries closes their files. handlers_installed stays set because the Qt and
    // terminate handlers remain in force.
    s.files.clear();
    s.to_stderr = false;
    s.level = LogLevel::Info;
}

}  // namespace pictrove
