// Start-up: how the command line is read, the start line, the lock and the last-resort handler.
#include "core/logger.h"
#include "core/paths.h"
#include "shell/application.h"
#include "shell/instance_channel.h"
#include "shell/quit_signals.h"
#include "shell/startup.h"
#include "shell/translations.h"

#include <QAbstractButton>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <future>
#include <stdexcept>

using namespace pictrove;

// Test tables keep their cells as meta type values. This lets the "kind" column hold the enum and
// QFETCH read it back.
Q_DECLARE_METATYPE(CommandLine::Kind)

namespace {

// Stands in for a faulty event handler. Just QEvent::User throws; other events go on to QObject,
// so the object otherwise behaves as usual.
class ThrowingObject : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Ereignis kaputt");
        return QObject::event(e);
    }
};

}  // namespace

// Qt Test runs the private slots in the order of their declaration, all in one process.
// Environment variables and the current folder are therefore shared between them, while each slot
// builds its own objects.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this table with command_line() by the _data suffix and runs that slot once per
    // row. The temporary folder does not exist yet when the table is built, so "@file" and "@dir"
    // are placeholders that command_line() replaces with real paths.
    void command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Kind>("kind");
        QTest::addColumn<QStringList>("files");
        using K = CommandLine::Kind;
        QTest::newRow("no arguments") << QStringList() << K::Resident << QStringList();
        QTest::newRow("--help") << QStringList({QStringLiteral("--help")}) << K::Resident << QStringList();
        // Edit takes one picture: of a.png and b.png just the first is kept. Upload below keeps
        // both. Neither file exists, so after a keyword the names are taken unchecked.
        QTest::newRow("edit two") << QStringList(
                                         {QStringLiteral("edit"), QStringLiteral("a.png"), QStringLiteral("b.png")})
                                  << K::Edit << QStringList({QStringLiteral("a.png")});
        QTest::newRow("edit alone") << QStringList({QStringLiteral("edit")}) << K::Edit << QStringList();
        QTest::newRow("upload all") << QStringList(
                                           {QStringLiteral("upload"), QStringLiteral("a.png"), QStringLiteral("b.jpg")})
                                    << K::Upload << QStringList({QStringLiteral("a.png"), QStringLiteral("b.jpg")});
        QTest::newRow("upload alone") << QStringList({QStringLiteral("upload")}) << K::Upload << QStringList();
        // "Upload" is no keyword, and a.png does not exist in the working folder, so nothing makes
        // this a file action.
        QTest::newRow("keyword is case-sensitive")
            << QStringList({QStringLiteral("Upload"), QStringLiteral("a.png")}) << K::Resident << QStringList();
        // Without a keyword, an existing file means Edit, again with the first file alone.
        QTest::newRow("existing file") << QStringList({QStringLiteral("@file"), QStringLiteral("@file")}) << K::Edit
                                       << QStringList({QStringLiteral("@file")});
        QTest::newRow("folder is not a file") << QStringList({QStringLiteral("@dir")}) << K::Resident << QStringList();
        QTest::newRow("keyword wins over a file named edit")
            << QStringList({QStringLiteral("edit")}) << K::Edit << QStringList();
    }
    void command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Kind, kind);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("shot.png"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A file called "edit" in the working folder does not turn the keyword into a path.
        QFile edit_file(dir.filePath(QStringLiteral("edit")));
        QVERIFY(edit_file.open(QIODevice::WriteOnly));
        edit_file.close();
        // Relative names now resolve in the temporary folder: "edit" names a real file there,
        // "a.png" does not.
        QVERIFY(QDir::setCurrent(dir.path()));
        // Applied to the arguments and to the expected files alike, so both sides hold the same
        // absolute path. The list is taken by value, which leaves the fetched row unchanged.
        auto expand = [&](QStringList list) {
            for (QString &item : list) {
                if (item == QStringLiteral("@file"))
                    item = file;
                else if (item == QStringLiteral("@dir"))
                    item = dir.path();
            }
            return list;
        };
        const CommandLine result = classify_command_line(expand(arguments));
        QCOMPARE(result.kind, kind);
        QCOMPARE(result.files, expand(files));
        QCOMPARE(result.is_file_action(), kind != CommandLine::Kind::Resident);
    }

    // The expected format is that of a Python list: single quotes, double quotes once the text
    // contains a single quote, and escaped backslashes and newlines. An empty list becomes "-".
    void argument_lists_in_the_start_line()
    {
        QCOMPARE(format_arguments({}), QStringLiteral("-"));
        QCOMPARE(format_arguments({QStringLiteral("upload"), QStringLiteral("a.png")}),
            QStringLiteral("['upload', 'a.png']"));
        QCOMPARE(format_arguments({QStringLiteral("it's")}), QStringLiteral("[\"it's\"]"));
        QCOMPARE(
            format_arguments({QStringLiteral("a\\b"), QStringLiteral("x\ny")}), QStringLiteral("['a\\\\b', 'x\\ny']"));
        QCOMPARE(
            start_line({QStringLiteral("upload"), QStringLiteral("a.png")}, QStringLiteral("/usr/bin/pictrove"), false),
            QStringLiteral("Start Pictrove Desktop 1.2.0, Aufruf: ['upload', 'a.png'], ausfuehrbar: "
                           "/usr/bin/pictrove, nach Update: nein"));
        QCOMPARE(start_line({}, QStringLiteral("/p"), true),
            QStringLiteral("Start Pictrove Desktop 1.2.0, Aufruf: -, ausfuehrbar: /p, nach Update: ja"));
    }

    void lock_is_per_user_runtime_folder()
    {
        QTemporaryDir dir;
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        QCOMPARE(lock_dir(), dir.path());
        // A variable that is set but empty counts as no folder, so the lock goes to the temporary
        // folder.
        qputenv("XDG_RUNTIME_DIR", "");
        QCOMPARE(lock_dir(), QDir::tempPath());
        qputenv("XDG_RUNTIME_DIR", old);
    }

    // The returned object is the lock. While it lives, a second attempt on the same folder yields
    // nothing, even within this process; reset() frees it for the next.
    void lock_held_once()
    {
        QTemporaryDir dir;
        auto first = acquire_instance_lock(dir.path());
        QVERIFY(first);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("pictrove-desktop.lock"))));
        QVERIFY(!acquire_instance_lock(dir.path()));
        first.reset();
        QVERIFY(acquire_instance_lock(dir.path()));
    }

    void error_in_an_event_handler_is_logged_and_the_loop_goes_on()
    {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        // Logging is reset after the variable changes, so that setup_logging() starts afresh with
        // the temporary configuration folder.
        reset_logging_for_tests();
        setup_logging();
        ThrowingObject target;
        // The event queue takes ownership of the event. It is delivered, and throws, once
        // QTRY_VERIFY below runs the event loop; the timer then shows that the loop survived.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        bool later = false;
        QTimer::singleShot(0, [&] { later = true; });
        QTRY_VERIFY(later);
        QFile log(log_path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(
            text.contains(QStringLiteral(" - CRITICAL - Unbehandelter Fehler\nstd::runtime_error: Ereignis kaputt\n")),
            qPrintable(text));
        reset_logging_for_tests();
    }

    void qt_speaks_german()
    {
        QVERIFY(install_qt_translations(*qApp));
        QMessageBox box(QMessageBox::Question, QStringLiteral("Abmelden"), QStringLiteral("Abmelden?"),
            QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Suchen in:"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Öffnen"));
    }

    void a_second_start_asks_for_the_window()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("instance.sock"));
        // Nobody listening: no answer, and quickly.
        QVERIFY(!ask_running_instance_to_show(name, 1000));

        InstanceChannel channel;
        QVERIFY(channel.listen(name));
        QSignalSpy shown(&channel, &InstanceChannel::show_requested);
        // The request blocks until it is answered, and the channel needs this thread's event loop
        // to answer. Asking from this thread would leave both waiting, so it runs in another.
        auto asked = std::async(std::launch::async, [name] { return ask_running_instance_to_show(name, 5000); });
        QVERIFY(shown.wait(10000));
        // Polling with a zero timeout keeps the event loop turning until the answer is there.
        // Calling get() straight away would block it.
        QTRY_VERIFY(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(asked.get());
        QCOMPARE(shown.size(), 1);

        // Anything but the request does nothing.
        QLocalSocket other;
        other.connectToServer(name);
        QVERIFY(other.waitForConnected(5000));
        other.write("quit\n");
        QVERIFY(other.waitForBytesWritten(5000));
        // The channel drops the connection after an unknown request. Waiting for that makes sure
        // the request was handled before the count is compared.
        QTRY_COMPARE(other.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(shown.size(), 1);

        // A socket left by a crashed instance does not keep the next one from listening.
        InstanceChannel next;
        // `channel` still exists here, so the name is already in use when `next` listens on it.
        QVERIFY(next.listen(name));
    }

    void quit_signals_arrive_on_the_ui_thread()
    {
        QuitSignals signals_;
        // Checked before raising anything: without a handler, the default action of these signals
        // would end the test process.
        QVERIFY(signals_.installed());
        QSignalSpy received(&signals_, &QuitSignals::received);
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            QCOMPARE(::raise(number), 0);
        // The signals reach the spy through the event loop, in the order raised: entry 0 is
        // SIGTERM, entry 2 is SIGHUP.
        QTRY_COMPARE(received.size(), 3);
        QCOMPARE(received[0][0].toInt(), SIGTERM);
        QCOMPARE(received[2][0].toInt(), SIGHUP);
        QCOMPARE(QuitSignals::name(SIGTERM), QStringLiteral("SIGTERM"));
        QCOMPARE(QuitSignals::name(SIGHUP), QStringLiteral("SIGHUP"));
    }
};

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first. It lets the message box test run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PictroveApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_startup.moc"
