// Helpers of the end-to-end tests: the real program against the local service in a headless
// desktop, with xdotool and xclip playing the user.
#pragma once

#include "devserver_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace pictrove::testing {

inline QString run(const QString &program, const QStringList &args, int timeout_ms = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QStringList read_lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first visible window whose title matches `name` (a regular expression), or empty.
inline QString window_named(const QString &name)
{
    return run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
        .split(QLatin1Char('\n'))
        .value(0);
}

// The program's window on the screen, or empty.
inline QString program_window()
{
    return window_named(QStringLiteral("^Pictrove Desktop$"));
}

// Activates the program's window and presses a key in it.
inline void press_in_window(const QString &key)
{
    const QString id = program_window();
    QVERIFY2(!id.isEmpty(), "the window is not on screen");
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), id, key});
}

// The text on the clipboard.
inline QString clipboard_text()
{
    return run(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

// Signs the running program in through the browser: it shows the sign-in page with its button
// focused; the test presses it, approves the page the program opened (PICTROVE_TEST_OPENED
// names the file the test's xdg-open writes) and follows the redirect to the program's callback.
inline void sign_in_through_the_browser(const DevServer &server, const QString &opened, const QString &account_file)
{
    QTRY_VERIFY_WITH_TIMEOUT(!program_window().isEmpty(), 15000);
    press_in_window(QStringLiteral("space"));
    QTRY_VERIFY_WITH_TIMEOUT(!read_lines(opened).isEmpty(), 15000);
    const QString connect = read_lines(opened).first();
    QVERIFY2(connect.startsWith(server.url() + QStringLiteral("/connect?")), qPrintable(connect));
    QString error;
    const QString callback = approve_connect(connect, true, &error);
    QVERIFY2(!callback.isEmpty(), qPrintable(error));
    QVERIFY(callback.startsWith(QStringLiteral("http://127.0.0.1:")));
    const HttpAnswer page = http_get(callback);
    QCOMPARE(page.status, 200);
    QVERIFY(QString::fromUtf8(page.body).contains(QStringLiteral("Angemeldet. Du kannst dieses Fenster schließen.")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(account_file), 15000);
}

// The built program, started with a fresh home (`home`), its preferences file holding
// `preferences` (the text of the [General] group), the local service as its server and the
// test's xdg-open on the search path. Ended when it goes out of scope.
class ProgramRun {
public:
    ProgramRun(const QString &home, const DevServer &server, const QByteArray &preferences)
        : home_(home), opened_(home + QStringLiteral("/opened.txt"))
    {
        QDir().mkpath(home + QStringLiteral("/config/Pictrove"));
        QFile conf(preferences_path());
        if (conf.open(QIODevice::WriteOnly))
            conf.write("[General]\nmigration_checked=true\n" + preferences);
        conf.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("PICTROVE_SERVER"), server.url());
        env.insert(QStringLiteral("PICTROVE_TEST_OPENED"), opened_);
        env.insert(QStringLiteral("PATH"), QStringLiteral(PICTROVE_E2E_BIN ":") + env.value(QStringLiteral("PATH")));
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::ForwardedChannels);
        program_.start(QStringLiteral(PICTROVE_BINARY), {});
        program_.waitForStarted();
    }
    ~ProgramRun()
    {
        program_.terminate();
        if (!program_.waitForFinished(5000))
            program_.kill();
        program_.waitForFinished();
    }
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    bool started() const { return program_.state() == QProcess::Running; }
    qint64 process_id() const { return program_.processId(); }
    // The file in which the test's xdg-open notes the addresses the program opened.
    QString opened() const { return opened_; }
    QString preferences_path() const { return home_ + QStringLiteral("/config/Pictrove/Pictrove Desktop.conf"); }
    QString account_path() const { return home_ + QStringLiteral("/config/pictrove/account.json"); }

private:
    QString home_;
    QString opened_;
    QProcess program_;
};

}  // namespace pictrove::testing
