// The hand-over between two real processes in the headless desktop: the built program copied to
// a temporary "Pictrove.AppImage" finds itself served as version 9.9.9 by the local service
// (signed with this build's test key), downloads, replaces and starts itself, and quits; the new
// instance waits for the old one, takes the lock and runs. Also a new instance told to wait for
// a process that lives a little longer, and for an old instance that outlives the wait.
#include "resident_process.h"
#include "support/testmain.h"
#include "update_fixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>

using namespace pictrove::testing;

namespace {

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Running, and not merely a zombie that waits for its parent.
bool alive(qint64 pid)
{
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
        return false;
    const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || stat.mid(end + 2, 1) != "Z";
}

// Ends a process that is not this test's child (the new instance), by its id.
void end_process(qint64 pid)
{
    if (!alive(pid))
        return;
    ::kill(pid_t(pid), SIGTERM);
    for (int i = 0; i < 100 && alive(pid); ++i)
        QTest::qWait(50);
    if (alive(pid))
        ::kill(pid_t(pid), SIGKILL);
}

// The process id and time of the first log line that ends with `text`.
struct LogLine {
    qint64 pid = 0;
    QDateTime time;
};
std::optional<LogLine> find_line(const QString &log, const QString &text)
{
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (!line.contains(text))
            continue;
        const QStringList parts = line.split(QStringLiteral(" - "));
        if (parts.size() < 4)
            continue;
        return LogLine {
            parts[1].toLongLong(), QDateTime::fromString(parts[0], QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))};
    }
    return std::nullopt;
}

int mode_of(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void write_text(const QString &path, const QByteArray &text, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// Sends a key press to the visible window of that title.
bool press_in_window(const QString &title, const QString &key)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^") + title + QStringLiteral("$"), QStringLiteral("windowactivate"),
            QStringLiteral("--sync"), QStringLiteral("key"), key});
    return xdotool.waitForFinished(20000) && xdotool.exitCode() == 0;
}

}  // namespace

class UpdateHandoverTest : public QObject {
    Q_OBJECT

    QList<qint64> started_;  // instances this test started that are not its children

private slots:
    void cleanup()
    {
        for (const qint64 pid : started_)
            end_process(pid);
        started_.clear();
    }

    void the_new_version_takes_over()
    {
        const SigningKey key = build_test_key();
        if (!key.valid())
            QSKIP("this build has no update test key (openssl was missing when it was configured)");
        Sandbox box;
        UpdateSite site;
        QVERIFY2(site.start(), qPrintable(site.error()));

        // The program as an AppImage in a folder of its own, not yet executable for others.
        QTemporaryDir apps;
        const QString appimage = apps.filePath(QStringLiteral("Pictrove.AppImage"));
        QVERIFY(QFile::copy(BINARY, appimage));
        QVERIFY(QFile::setPermissions(appimage, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray program = read_all(BINARY);
        site.publish(QStringLiteral("stable"),
            manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"),
                site.add_file(QStringLiteral("Pictrove-9.9.9.AppImage"), program)),
            key);

        // Automatic updates on, so that the check 5 s after the start installs by itself.
        write_text(
            box.config.filePath(QStringLiteral("Pictrove/Pictrove Desktop.conf")), "[General]\nauto_update=true\n");
        // A browser that writes down the environment it was started with.
        QTemporaryDir bin;
        const QString opened = bin.filePath(QStringLiteral("opened-env"));
        write_text(bin.filePath(QStringLiteral("xdg-open")),
            QStringLiteral("#!/bin/sh\nenv > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(opened).toUtf8(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = box.env();
        env.insert(QStringLiteral("PICTROVE_UPDATE_URL"), site.base());
        env.insert(QStringLiteral("PICTROVE_SERVER"), site.server().url());
        env.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        auto old = start_program(box, {}, appimage, env);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral(" - INFO - Update geladen: ")), 60000);
        // The new instance must not find the release again.
        site.unpublish(QStringLiteral("stable"));

        // The old one quits by itself.
        QVERIFY2(old->waitForFinished(30000), qPrintable(box.log()));
        QCOMPARE(old->exitStatus(), QProcess::NormalExit);
        QCOMPARE(old->exitCode(), 0);
        const QString canonical = QFileInfo(appimage).canonicalFilePath();
        QVERIFY(box.log().contains(
            QStringLiteral(" - INFO - Ersetze %1 durch Pictrove-9.9.9.AppImage und starte neu\n").arg(canonical)));

        // The new one starts after it, says so, and runs.
        const QString after = QStringLiteral(", ausfuehrbar: ") + canonical + QStringLiteral(", nach Update: ja\n");
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(after), 30000);
        const auto line = find_line(box.log(), after.chopped(1));
        QVERIFY(line);
        started_ << line->pid;
        QVERIFY(line->pid != old->processId());
        QTRY_COMPARE_WITH_TIMEOUT(box.log().count(QStringLiteral("Werkzeuge: ")), 2, 30000);
        QVERIFY(alive(line->pid));
        QVERIFY(!box.log().contains(QStringLiteral("Läuft bereits")));

        // It holds the lock: another start leaves at once.
        auto third = start_program(box);
        QVERIFY(third->waitForFinished(20000));
        QCOMPARE(third->exitCode(), 0);
        QVERIFY(
            QString::fromUtf8(third->readAll()).contains(QStringLiteral("Läuft bereits, diese Instanz beendet sich.")));

        // The AppImage is the new file, executable for all; nothing else is left in its folder.
        QCOMPARE(mode_of(appimage), 0755);
        QCOMPARE(
            QDir(apps.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("Pictrove.AppImage")});
        QVERIFY(read_all(appimage) == program);

        // Its children do not see the hand-over variable: Space on the sign-in page opens the browser.
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(QStringLiteral("Pictrove Desktop")), 20000);
        QVERIFY(press_in_window(QStringLiteral("Pictrove Desktop"), QStringLiteral("space")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(opened), 30000);
        const QByteArray child_env = read_all(opened);
        QVERIFY(child_env.contains("XDG_CONFIG_HOME=" + box.config.path().toUtf8()));
        QVERIFY2(!child_env.contains("PICTROVE_WAIT_PID"), child_env.constData());
    }

    void waits_for_a_process_that_lives_a_little_longer()
    {
        Sandbox box;
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("3")});
        QVERIFY(sleeper.waitForStarted(10000));
        QProcessEnvironment env = box.env();
        env.insert(QStringLiteral("PICTROVE_WAIT_PID"), QString::number(sleeper.processId()));
        auto next = start_program(box, {}, BINARY, env);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral(", nach Update: ja\n")), 20000);
        // The event loop of this test reaps the sleeper when it ends.
        QTRY_COMPARE_WITH_TIMEOUT(sleeper.state(), QProcess::NotRunning, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 30000);
        const auto begun = find_line(box.log(), QStringLiteral(", nach Update: ja"));
        const auto running = find_line(box.log(), QStringLiteral("Werkzeuge: "));
        QVERIFY(begun && running);
        QVERIFY2(begun->time.msecsTo(running->time) >= 1500, "did not wait for the process");
        QCOMPARE(next->state(), QProcess::Running);
        stop(*next);
    }

    void takes_over_from_an_old_instance_that_outlives_the_wait()
    {
        // The old instance still runs when the 15 s are over: the new one goes on trying the lock
        // instead of leaving (and then nothing would run once the old one has ended).
        Sandbox box;
        auto old = start_program(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 20000);
        QProcessEnvironment env = box.env();
        env.insert(QStringLiteral("PICTROVE_WAIT_PID"), QString::number(old->processId()));
        auto next = start_program(box, {}, BINARY, env);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral(", nach Update: ja\n")), 20000);
        QTest::qWait(17000);
        QCOMPARE(next->state(), QProcess::Running);
        QVERIFY(!box.log().contains(QStringLiteral("Läuft bereits")));
        QCOMPARE(box.log().count(QStringLiteral("Werkzeuge: ")), 1);

        stop(*old);
        QTRY_COMPARE_WITH_TIMEOUT(box.log().count(QStringLiteral("Werkzeuge: ")), 2, 30000);
        QCOMPARE(next->state(), QProcess::Running);
        QVERIFY(!box.log().contains(QStringLiteral("Läuft bereits")));
        stop(*next);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(UpdateHandoverTest)
#include "test_update_handover.moc"
