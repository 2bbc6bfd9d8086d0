// The built program as a real process in the headless desktop: start line, single instance,
// a lock left by a killed instance, a file action without a file, "Beenden" from both menus,
// the signals of a logout and a second start that brings the window up.
#include "resident_process.h"
#include "support/program_menus.h"
#include "support/testmain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using namespace pictrove::testing;

// Each test starts the built binary in its own Sandbox and judges it from outside, by its log,
// lock file, windows, output and exit status. QtTest runs the private slots, and a slot ending in
// _data supplies the rows for its namesake. Most tests first wait for a startup line in the log,
// since the program runs on its own clock, and only then use the menus, send signals or start a
// second process. The log carries over between starts in one Sandbox, so tests that restart the
// program count lines instead of looking for one.
class ResidentProcessTest : public QObject {
    Q_OBJECT

private slots:
    void starts_and_logs_its_start_line()
    {
        Sandbox box;
        auto first = start_program(box, {QStringLiteral("--help")});
        // The canonical path resolves symlinks in BINARY, and the closing newline makes sure
        // nothing follows "nein".
        const QString expected =
            QStringLiteral("INFO - Start Pictrove Desktop 1.2.0, Aufruf: ['--help'], ausfuehrbar: ") +
            QFileInfo(BINARY).canonicalFilePath() + QStringLiteral(", nach Update: nein\n");
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(expected), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral("INFO - Pictrove Desktop 1.2.0, Werkzeuge: ")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(QStringLiteral("Pictrove Desktop")), 10000);
        // The argument only shows up in the log; the program has to stay resident with it.
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void second_instance_leaves_quietly()
    {
        Sandbox box;
        auto first = start_program(box);
        // Without this wait the two processes would race, and the second might be the one that
        // stays.
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        auto second = start_program(box);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // Read from the second process's own output, so the message cannot have come from the
        // first.
        QVERIFY(QString::fromUtf8(second->readAll())
                    .contains(QStringLiteral(" - WARNING - Läuft bereits, diese Instanz beendet sich.\n")));
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void lock_of_a_killed_instance_does_not_block()
    {
        Sandbox box;
        auto first = start_program(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        QVERIFY(QFileInfo::exists(box.runtime.filePath(QStringLiteral("pictrove-desktop.lock"))));
        ::kill(pid_t(first->processId()), SIGKILL);
        // Besides waiting, this collects the dead child; until then its pid would still exist and
        // the lock's owner could look alive.
        QVERIFY(first->waitForFinished(5000));
        // SIGKILL cannot be caught, so the file stays behind. That is the precondition for the
        // restart below.
        QVERIFY(QFileInfo::exists(box.runtime.filePath(QStringLiteral("pictrove-desktop.lock"))));

        auto again = start_program(box);
        // The first run already logged this line once, so a plain contains would pass at once.
        // Only a count of 2 shows that the second run got this far.
        QTRY_COMPARE_WITH_TIMEOUT(box.log().count(QStringLiteral("Werkzeuge: ")), 2, 10000);
        QCOMPARE(again->state(), QProcess::Running);
        QVERIFY(!box.log().contains(QStringLiteral("Läuft bereits")));
        stop(*again);
    }

    void quitting_from_either_menu_data()
    {
        // signed_in decides whether the window is shown or hidden at start, and how picks the menu
        // and the steps leading to it.
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QString>("how");
        // Signed out the window is shown at start; signed in it waits hidden in the tray.
        QTest::newRow("window menu, window shown") << false << "brand";
        QTest::newRow("tray menu, window shown") << false << "tray";
        QTest::newRow("tray menu, window hidden in the tray") << true << "tray";
        QTest::newRow("window menu, window shown from the tray") << true << "show_then_brand";
    }
    void quitting_from_either_menu()
    {
        QFETCH(bool, signed_in);
        QFETCH(QString, how);
        Sandbox box;
        if (signed_in)
            QVERIFY(box.sign_in());
        // On a fresh profile and on the next start of the same one.
        for (int start = 1; start <= 2; ++start) {
            auto p = start_program(box);
            // Both starts write to the same log, so start 1 waits for one such line and start 2
            // for two.
            QTRY_COMPARE_WITH_TIMEOUT(box.log().count(QStringLiteral("Werkzeuge: ")), start, 10000);
            if (how == QStringLiteral("tray")) {
                // Signed out, the window must be up before the tray menu is used, or the row would
                // not cover quitting with a window shown.
                if (!signed_in)
                    QTRY_VERIFY_WITH_TIMEOUT(!main_window_id().isEmpty(), 10000);
                QVERIFY(choose_from_tray_menu());
            } else {
                if (how == QStringLiteral("show_then_brand"))
                    QVERIFY(choose_from_tray_menu(2));  // "Fenster anzeigen"
                // The id is empty until the window is there, and the menu helper needs a real one.
                QTRY_VERIFY_WITH_TIMEOUT(!main_window_id().isEmpty(), 10000);
                QVERIFY(choose_from_brand_menu(main_window_id()));
            }
            // Gone within a couple of seconds, with a normal end and the lock released.
            QVERIFY2(p->waitForFinished(5000), qPrintable(how + QStringLiteral(": still running")));
            // The exit code only means something after a normal end, so the status is checked
            // first.
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            QVERIFY(!QFileInfo::exists(box.lock_file()));
            // Quitting must not end up as merely hiding the window in the tray.
            QVERIFY(!box.log().contains(QStringLiteral("Läuft im Tray weiter")));
        }
    }

    void signals_end_it_like_beenden_data()
    {
        QTest::addColumn<int>("number");
        // Goes into the expected log line, for example " - INFO - SIGTERM erhalten, beende".
        QTest::addColumn<QString>("name");
        QTest::newRow("logout") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("Ctrl+C") << int(SIGINT) << "SIGINT";
        QTest::newRow("hang-up") << int(SIGHUP) << "SIGHUP";
    }
    void signals_end_it_like_beenden()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        Sandbox box;
        QVERIFY(box.sign_in());
        // A capture file left by a killed run goes at the next start.
        const QString leftover = box.runtime.filePath(QStringLiteral("pictrove-captures/Pictrove_alt.png"));
        QVERIFY(QDir().mkpath(QFileInfo(leftover).absolutePath()));
        // The temporary QFile creates an empty file and closes it again at the end of the
        // statement.
        QFile(leftover).open(QIODevice::WriteOnly);
        auto p = start_program(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        QVERIFY(!QFileInfo::exists(leftover));
        // Checked before the signal, so that the missing file at the end shows a release.
        QVERIFY(QFileInfo::exists(box.lock_file()));
        ::kill(pid_t(p->processId()), number);
        QVERIFY2(p->waitForFinished(5000), "still running");
        // A process ended by the signal's default action would be reported as CrashExit, so this
        // shows that the program handled it.
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(box.log().contains(QStringLiteral(" - INFO - ") + name + QStringLiteral(" erhalten, beende\n")));
        QVERIFY(!QFileInfo::exists(box.lock_file()));
    }

    void quitting_during_a_hanging_upload_data()
    {
        QTest::addColumn<bool>("ask_twice");
        QTest::newRow("asked again: at once") << true;
        QTest::newRow("the wait runs out") << false;
    }
    void quitting_during_a_hanging_upload()
    {
        QFETCH(bool, ask_twice);
        // A service that takes the upload and never answers.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real
        // port back into addr.
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
        // accept is never called: the kernel completes the connection from the backlog, and the
        // client waits for a reply that does not come.
        QVERIFY(::listen(listener, 8) == 0);
        // A failing QVERIFY returns early, and the guard still closes the socket. Declared before
        // the process, it runs after the process handle is destroyed, so the connection is not cut
        // during the test.
        auto close_listener = qScopeGuard([listener] { ::close(listener); });

        Sandbox box;
        QVERIFY(box.sign_in(QStringLiteral("http://127.0.0.1:%1/api/upload").arg(ntohs(addr.sin_port))));
        // A capture kept after an earlier failed upload, sent again from the tray.
        const QString kept = box.config.filePath(QStringLiteral("pictrove/unsent/Pictrove_20261221_003512.png"));
        QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
        {
            // The inner block closes the file, and so flushes it, before the program starts.
            QFile f(kept);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(200000, 'p'));
        }
        auto p = start_program(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 10000);
        QVERIFY(choose_from_tray_menu(-3));  // "Nicht gesendete Aufnahme hochladen"
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral("Nicht gesendete Aufnahme wird hochgeladen")), 10000);
        // The log line only announces the upload; the pause gives it time to connect and send.
        QTest::qWait(500);

        QVERIFY(choose_from_tray_menu());  // "Beenden"
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral("Beenden: warte auf 1 laufende Uploads (höchstens 10 s)")), 10000);
        // Started only once the polling has seen the message, so slightly less than the full ten
        // seconds can be measured. The check below therefore asks for 8000 ms.
        QElapsedTimer waited;
        waited.start();
        // Still running after a second, so the first request really waits for the upload.
        QVERIFY(!p->waitForFinished(1000));
        if (ask_twice)
            ::kill(pid_t(p->processId()), SIGTERM);
        // Asked again it ends at once; otherwise after the ten seconds. Either way the upload is
        // stopped cleanly, nothing crashes on the way out, and the capture stays kept.
        QVERIFY2(p->waitForFinished(ask_twice ? 5000 : 20000), "still running");
        if (!ask_twice)
            QVERIFY2(waited.elapsed() >= 8000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(box.log().contains(QStringLiteral("Laufende Uploads abgebrochen")));
        QVERIFY(box.log().contains(QStringLiteral("Upload abgebrochen: ") + kept));
        QVERIFY(!box.log().contains(QStringLiteral("Beende, obwohl noch Hintergrundarbeit läuft")));
        QVERIFY(QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(box.lock_file()));
    }

    void second_start_brings_the_window_up()
    {
        Sandbox box;
        QVERIFY(box.sign_in());
        auto first = start_program(box);
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Minimiert im Tray gestartet")), 10000);
        // The window must be absent here, or finding it later would prove nothing about the second
        // start.
        QVERIFY(main_window_id().isEmpty());
        auto second = start_program(box);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(QString::fromUtf8(second->readAll())
                    .contains(QStringLiteral(" - WARNING - Läuft bereits, diese Instanz beendet sich.\n")));
        // The second process has already ended, so the window has to come from the first.
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(QStringLiteral("Pictrove Desktop")), 10000);
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void file_action_without_file_fails()
    {
        Sandbox box;
        auto p = start_program(box, {QStringLiteral("upload")});
        // No stop is needed: the program has to end by itself, with code 1.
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
        // The space and parentheses in the name make the quoting in the Exec line matter.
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
        // Started by hand instead of through start_program, because the environment has to be
        // changed first.
        QProcessEnvironment env = box.env();
        // Entry and copy land in the temporary home, not in that of the user running the tests.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("APPIMAGE"), appimage);
        // Keeps a value inherited from the test's surroundings away from the program.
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
        // The newlines on both sides make this match a whole line, with the path in quotes.
        QVERIFY(file.readAll().contains("\nExec=\"" + appimage.toUtf8() + "\"\n"));
        QVERIFY(box.log().contains(QStringLiteral(" - INFO - Desktop-Eintrag angelegt: ") + entry));

        const QString copy = home.filePath(QStringLiteral(".local/bin/pictrove-desktop.AppImage"));
        // The copy and the autostart file are read only after this line reports them done, with a
        // longer limit than for the other waits.
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral(" - INFO - Autostart enabled: ") + autostart), 60000);
        QVERIFY(QFileInfo(copy).isExecutable());
        QFile refreshed(autostart);
        QVERIFY(refreshed.open(QIODevice::ReadOnly));
        // Autostart must point to the copy under .local/bin, neither to the old path nor to the
        // file in Downloads.
        QVERIFY(refreshed.readAll().contains("\nExec=\"" + copy.toUtf8() + "\"\n"));
        stop(p);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(ResidentProcessTest)
#include "test_resident_process.moc"
