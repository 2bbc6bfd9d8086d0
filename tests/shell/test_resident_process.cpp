// The built program as a real process in the headless desktop: start line, single instance,
// a lock left by a killed instance, and a file action without a file.
#include "support/testmain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

const QString BINARY = QStringLiteral(PICTROVE_BINARY);

// One private configuration and runtime folder shared by the processes of a test.
struct Sandbox {
    QTemporaryDir config;
    QTemporaryDir runtime;

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        e.remove(QStringLiteral("PICTROVE_WAIT_PID"));
        return e;
    }
    QString log() const
    {
        QFile f(config.filePath(QStringLiteral("pictrove/pictrove.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

std::unique_ptr<QProcess> start(const Sandbox &box, const QStringList &args = {})
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(box.env());
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(BINARY, args);
    p->waitForStarted(5000);
    return p;
}

bool window_shown(const QString &title)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^") + title + QStringLiteral("$")});
    xdotool.waitForFinished(5000);
    return !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

}  // namespace

class ResidentProcessTest : public QObject {
    Q_OBJECT

private slots:
    void starts_and_logs_its_start_line()
    {
        Sandbox box;
        auto first = start(box, {QStringLiteral("--help")});
        const QString expected =
            QStringLiteral("INFO - Start Pictrove Desktop 1.2.0, Aufruf: ['--help'], ausfuehrbar: ") +
            QFileInfo(BINARY).canonicalFilePath() + QStringLiteral(", nach Update: nein\n");
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(expected), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral("INFO - Pictrove Desktop 1.2.0, Werkzeuge: ")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(QStringLiteral("Pictrove Desktop")), 10000);
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void second_instance_leaves_quietly()
    {
        Sandbox box;
        auto first = start(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        auto second = start(box);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(QString::fromUtf8(second->readAll())
                    .contains(QStringLiteral(" - WARNING - Läuft bereits, diese Instanz beendet sich.\n")));
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void lock_of_a_killed_instance_does_not_block()
    {
        Sandbox box;
        auto first = start(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        QVERIFY(QFileInfo::exists(box.runtime.filePath(QStringLiteral("pictrove-desktop.lock"))));
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFileInfo::exists(box.runtime.filePath(QStringLiteral("pictrove-desktop.lock"))));

        auto again = start(box);
        QTRY_COMPARE_WITH_TIMEOUT(box.log().count(QStringLiteral("Werkzeuge: ")), 2, 10000);
        QCOMPARE(again->state(), QProcess::Running);
        QVERIFY(!box.log().contains(QStringLiteral("Läuft bereits")));
        stop(*again);
    }

    void file_action_without_file_fails()
    {
        Sandbox box;
        auto p = start(box, {QStringLiteral("upload")});
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(box.log().contains(QStringLiteral(" - ERROR - upload: keine Datei angegeben\n")));
        QVERIFY(!QFileInfo::exists(box.runtime.filePath(QStringLiteral("pictrove-desktop.lock"))));
    }

    void an_appimage_sets_itself_up_on_the_desktop()
    {
        // Started as an AppImage with autostart on from an earlier version: the start writes the
        // program's entry and brings autostart to the AppImage's copy.
        Sandbox box;
        QTemporaryDir home;
        const QString appimage = home.filePath(QStringLiteral("Downloads/Pictrove (1).AppImage"));
        QVERIFY(QDir().mkpath(QFileInfo(appimage).absolutePath()));
        QVERIFY(QFile::copy(BINARY, appimage));
        const QString autostart = box.config.filePath(QStringLiteral("autostart/pictrove-desktop.desktop"));
        QVERIFY(QDir().mkpath(QFileInfo(autostart).absolutePath()));
        {
            QFile f(autostart);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Desktop Entry]\nExec=/old/pictrove\n");
        }
        QProcessEnvironment env = box.env();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("APPIMAGE"), appimage);
        env.remove(QStringLiteral("FLATPAK_ID"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(BINARY, {});
        QVERIFY(p.waitForStarted(5000));

        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        const QString entry = home.filePath(QStringLiteral("data/applications/com.ombrelo.Pictrove.desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\nExec=\"" + appimage.toUtf8() + "\"\n"));
        QVERIFY(box.log().contains(QStringLiteral(" - INFO - Desktop-Eintrag angelegt: ") + entry));

        const QString copy = home.filePath(QStringLiteral(".local/bin/pictrove-desktop.AppImage"));
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral(" - INFO - Autostart enabled: ") + autostart), 60000);
        QVERIFY(QFileInfo(copy).isExecutable());
        QFile refreshed(autostart);
        QVERIFY(refreshed.open(QIODevice::ReadOnly));
        QVERIFY(refreshed.readAll().contains("\nExec=\"" + copy.toUtf8() + "\"\n"));
        stop(p);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(ResidentProcessTest)
#include "test_resident_process.moc"
