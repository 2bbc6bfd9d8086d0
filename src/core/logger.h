// The process-wide log: "pictrove.log" in the data folder (rotating) and standard error.
#pragma once

#include <QDateTime>
#include <QString>

#include <exception>
#include <utility>

namespace pictrove {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

inline constexpr qint64 LOG_MAX_BYTES = 1000000;
inline constexpr int LOG_BACKUP_COUNT = 3;

QString level_name(LogLevel level);

// One log line without its line break: "2026-01-31 12:00:00,123 - 4711 - INFO - message".
QString format_log_line(const QDateTime &when, qint64 pid, LogLevel level, const QString &message);

// A named logger. Names do not appear in the output.
class Logger {
public:
    explicit Logger(QString name = {}) : name_(std::move(name)) { }
    const QString &name() const { return name_; }

    void log(LogLevel level, const QString &message, const QString &trace = {}) const;
    void debug(const QString &message) const { log(LogLevel::Debug, message); }
    void info(const QString &message) const { log(LogLevel::Info, message); }
    void warning(const QString &message) const { log(LogLevel::Warning, message); }
    void error(const QString &message) const { log(LogLevel::Error, message); }
    void critical(const QString &message) const { log(LogLevel::Critical, message); }
    // Logs at ERROR with the description of the exception on the following line.
    void exception(const QString &message, const std::exception &e) const;

private:
    QString name_;
};

// Configures the process-wide log; calling it again adds no handler twice. Also installs the
// last-resort handlers (terminate, Qt messages).
Logger setup_logging(LogLevel level = LogLevel::Info);
Logger get_logger(const QString &name);

// For tests: forget the handlers so that the next setup_logging starts afresh.
void reset_logging_for_tests();

// The description of an exception for the log: its type and its message.
QString describe_exception(const std::exception &e);
QString describe_current_exception();

// Logs "Unbehandelter Fehler" at CRITICAL with the current exception as its trace.
void log_unhandled_current_exception();

// Runs work on a worker thread so that an escaping error is logged as unhandled and does not
// end the process.
template <typename F> void run_guarded(F &&work) noexcept
{
    try {
        std::forward<F>(work)();
    } catch (...) {
        log_unhandled_current_exception();
    }
}

}  // namespace pictrove
