// Helpers of the platform tests: environment changes that are undone, the log read back, fake
// command-line tools and the clipboard read through xclip (a private session bus comes from
// support/private_bus.h).
#pragma once

#include "core/logger.h"
#include "core/paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace pictrove::testing {

// Environment variables changed for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    ~EnvGuard()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->was_set)
                qputenv(it->name.constData(), it->value);
            else
                qunsetenv(it->name.constData());
        }
    }

    void set(const char *name, const QByteArray &value)
    {
        remember(name);
        qputenv(name, value);
    }
    void set(const char *name, const QString &value) { set(name, value.toUtf8()); }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    struct Saved {
        QByteArray name;
        bool was_set;
        QByteArray value;
    };
    void remember(const char *name)
    {
        for (const Saved &s : saved_) {
            if (s.name == name)
                return;
        }
        saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    std::vector<Saved> saved_;
};

// The process log at debug level in a file of its own; entries() gives "LEVEL - message" of
// every record written since the last mark().
class LogCapture {
public:
    LogCapture()
    {
        env_.set("XDG_CONFIG_HOME", dir_.path());
        env_.set("APPDATA", dir_.path());
        reset_logging_for_tests();
        setup_logging(LogLevel::Debug);
        path_ = log_path();
    }
    ~LogCapture() { reset_logging_for_tests(); }

    void mark() { offset_ = QFileInfo(path_).size(); }

    QStringList entries() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(offset_);
        static const QRegularExpression line(QStringLiteral("^\\S+ \\S+ - \\d+ - ([A-Z]+ - .*)$"));
        QStringList out;
        for (const QString &text : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                out << match.captured(1);
        }
        return out;
    }

    bool has(const QString &entry) const { return entries().contains(entry); }
    bool has_prefix(const QString &prefix) const
    {
        for (const QString &entry : entries()) {
            if (entry.startsWith(prefix))
                return true;
        }
        return false;
    }
    QByteArray dump() const { return entries().join(QLatin1Char('\n')).toUtf8(); }

private:
    QTemporaryDir dir_;
    EnvGuard env_;
    QString path_;
    qint64 offset_ = 0;
};

// Stand-ins for command-line tools in a folder of their own. Each records its arguments (one
// per line), its standard input and its DISPLAY, then sleeps, writes its error text and exits
// as told.
struct FakeBehaviour {
    int exit_code = 0;
    QByteArray error_text;
    int sleep_seconds = 0;
};

class FakeTools {
public:
    using Behaviour = FakeBehaviour;

    FakeTools() { QDir(dir_.path()).mkpath(QStringLiteral("bin")); }

    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }

    void add(const QString &name, const Behaviour &behaviour = {})
    {
        const QString rec = record(name);
        QByteArray script = "#!/bin/sh\n"
                            ": > '" +
            rec.toUtf8() +
            ".args'\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
            rec.toUtf8() +
            ".args'; done\n"
            "printf '%s' \"${DISPLAY-}\" > '" +
            rec.toUtf8() +
            ".display'\n"
            "/bin/cat > '" +
            rec.toUtf8() + ".stdin'\n";
        if (!behaviour.error_text.isEmpty())
            script += "printf '%s' '" + behaviour.error_text + "' >&2\n";
        if (behaviour.sleep_seconds > 0)
            script += "exec /bin/sleep " + QByteArray::number(behaviour.sleep_seconds) + "\n";
        script += "exit " + QByteArray::number(behaviour.exit_code) + "\n";
        QFile file(QDir(bin()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Puts the real program into the folder.
    void link_real(const QString &name, const QString &real_path)
    {
        QVERIFY2(!real_path.isEmpty(), qPrintable(name + QStringLiteral(" is not installed")));
        QVERIFY(QFile::link(real_path, QDir(bin()).filePath(name)));
    }

    bool called(const QString &name) const { return QFile::exists(record(name) + QStringLiteral(".args")); }
    QStringList arguments(const QString &name) const
    {
        QString text = QString::fromUtf8(read(record(name) + QStringLiteral(".args")));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    QByteArray input(const QString &name) const { return read(record(name) + QStringLiteral(".stdin")); }
    QString display(const QString &name) const
    {
        return QString::fromUtf8(read(record(name) + QStringLiteral(".display")));
    }

private:
    QString record(const QString &name) const { return dir_.filePath(name); }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
};

// Runs a helper program (on the bus and display in the environment) until it prints "ready".
class Helper {
public:
    Helper(const QString &program, const QStringList &arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            if (process_.canReadLine() && process_.readLine().trimmed() == "ready") {
                ready_ = true;
                return;
            }
            process_.waitForReadyRead(100);
        }
    }
    ~Helper()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

// Runs a program to its end while the event loop keeps going, so that this process can answer
// the X selection requests of a clipboard reader. Returns its standard output.
inline QByteArray run_with_events(
    const QString &program, const QStringList &arguments, int *exit_code = nullptr, int timeout_ms = 5000)
{
    QProcess process;
    process.start(program, arguments);
    QDeadlineTimer deadline(timeout_ms);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (exit_code)
        *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

}  // namespace pictrove::testing
