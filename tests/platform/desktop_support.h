// Helpers of the desktop entry tests: a program that records how it was started, a folder
// whose name holds what an Exec line must survive, and the freedesktop validator.
#pragma once

#include "platform_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace pictrove::testing {

// A name with blanks, parentheses, `$`, `&`, both quotes, a backtick, a backslash, `;` and `#`.
inline const QString ODD_NAME = QStringLiteral("Bilder (1) $HOME & it's \"q\" `x` \\b ;#");

// A private home for one test: HOME in "home", XDG_CONFIG_HOME in "config" and XDG_DATA_HOME in
// "data" of a temporary folder, no Flatpak or AppImage markers, and the log captured.
class DesktopSandbox {
public:
    DesktopSandbox()
    {
        env.set("HOME", path(QStringLiteral("home")));
        env.set("XDG_CONFIG_HOME", path(QStringLiteral("config")));
        env.set("XDG_DATA_HOME", path(QStringLiteral("data")));
        env.unset("FLATPAK_ID");
        env.unset("APPIMAGE");
    }

    QString path(const QString &name) const { return root.filePath(name); }

    QTemporaryDir root;
    LogCapture log;
    EnvGuard env;
};

// A shell script that writes the path it was started by and its arguments, each ended by a NUL
// byte, to a record file.
class Recorder {
public:
    // Creates the script at `path` (its folder is made).
    Recorder(const QString &path, const QString &record) : path_(path), record_(record)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QByteArray quoted = record.toUtf8();
        quoted.replace("'", "'\\''");
        file.write("#!/bin/sh\n"
                   "{ printf '%s\\0' \"$0\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" +
            quoted + ".part' && mv '" + quoted + ".part' '" + quoted + "'\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        ok_ = true;
    }

    bool ok() const { return ok_; }
    const QString &path() const { return path_; }

    void clear() const { QFile::remove(record_); }
    // The recorded start: the program's path, then its arguments; empty until it ran.
    QStringList started() const
    {
        QFile file(record_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList items;
        for (const QByteArray &item : file.readAll().split('\0'))
            items << QString::fromUtf8(item);
        if (!items.isEmpty())
            items.removeLast();
        return items;
    }
    // Waits (generously) until the program ran.
    QStringList wait_started(int timeout_ms = 30000) const
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!deadline.hasExpired()) {
            const QStringList items = started();
            if (!items.isEmpty())
                return items;
            QTest::qWait(50);
        }
        return {};
    }

private:
    QString path_;
    QString record_;
    bool ok_ = false;
};

// A program run to its end (generous limit); its exit code and merged output.
struct Run {
    int exit_code = -1;
    QString output;
};

inline Run run(const QString &program, const QStringList &arguments, int timeout_ms = 60000,
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000)) {
        result.output = process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = QStringLiteral("timed out");
        return result;
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

inline bool installed(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The real Dolphin opened on a folder with one file selected, in English so that the entries of
// its context menu have known accelerators, driven from the keyboard.
class Dolphin {
public:
    explicit Dolphin(const QString &selected, QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(
            QStringLiteral("dolphin"), {QStringLiteral("--new-window"), QStringLiteral("--select"), selected});
        process_.waitForStarted(10000);
    }
    ~Dolphin()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits (generously) for its window; empty when none came.
    QString wait_for_window()
    {
        const QString pid = QString::number(process_.processId());
        QDeadlineTimer deadline(90000);
        while (window_.isEmpty() && !deadline.hasExpired() && process_.state() == QProcess::Running) {
            window_ = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
                          .section(QLatin1Char('\n'), 0, 0);
            if (window_.isEmpty())
                QTest::qWait(200);
        }
        return window_;
    }
    QByteArray output() { return process_.readAll(); }

    // Opens the selected file's context menu with the menu key and presses the accelerator of an
    // entry, until `happened` (which waits for the entry's effect) says that it took; a menu that
    // did not open in time is closed and tried again, four times at most.
    bool choose(const QString &key, const std::function<bool()> &happened)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window_});
            QTest::qWait(1000 + attempt * 1000);
            xdotool({QStringLiteral("key"), QStringLiteral("--window"), window_, QStringLiteral("Menu")});
            QTest::qWait(1500);
            xdotool({QStringLiteral("key"), key});
            if (happened())
                return true;
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        }
        return false;
    }

private:
    static QString xdotool(const QStringList &arguments)
    {
        return run(QStringLiteral("xdotool"), arguments, 20000).output.trimmed();
    }

    QProcess process_;
    QString window_;
};

// desktop-file-validate's complaints about the file; empty when it passes. `allowed` are
// complaint texts that do not count (KDE's own entry types the validator does not know).
inline QStringList validation_errors(const QString &path, const QStringList &allowed = {})
{
    const Run result = run(QStringLiteral("desktop-file-validate"), {path});
    QStringList errors;
    for (QString line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(0, line.indexOf(QStringLiteral(": ")) + 2);
        if (!line.startsWith(QStringLiteral("hint: ")) && !allowed.contains(line))
            errors << line;
    }
    if (result.exit_code != 0 && errors.isEmpty() && allowed.isEmpty())
        errors << QStringLiteral("desktop-file-validate failed: ") + result.output;
    return errors;
}

}  // namespace pictrove::testing

// Skips the test when a desktop program is missing (./dev deps installs it).
#define PICTROVE_NEED_PROGRAM(program)                                                                                 \
    do {                                                                                                               \
        if (!pictrove::testing::installed(QStringLiteral(program)))                                                    \
            QSKIP(program " is not installed (./dev deps)");                                                           \
    } while (false)
