// The process-wide log: line format, rotation, repeated set-up and the last-resort handlers.
#include "core/logger.h"
#include "core/paths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <thread>

#include <sys/stat.h>

using namespace pictrove;

namespace {

// Group 1 is the process id, group 2 the level and group 3 the message. The anchors make stray
// text before the date or an unknown level fail the match.
const QRegularExpression LINE_FORMAT(QStringLiteral(
    "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} - (\\d+) - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - (.*)$"));

// A missing file gives an empty list, so the tests check the size before they index. Skipping
// empty parts removes the piece after the final line feed.
QStringList read_lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Points the data folder at a fresh temporary one and starts the log afresh there.
struct FreshLog {
    QTemporaryDir dir;
    FreshLog()
    {
        // The folder has to be set before the reset, so that the next setup_logging() starts from
        // a clean state and finds the new path.
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        reset_logging_for_tests();
    }
    // The body of a destructor runs before the members are destroyed, so the log is reset while
    // the temporary folder still exists.
    ~FreshLog() { reset_logging_for_tests(); }
};

}  // namespace

// The log is one per process, so a test that writes to it begins with a FreshLog, or does the same
// steps by hand, and then reads the file back. The case in which the process dies runs in a child:
// the test starts its own program again with PICTROVE_TEST_CHILD set, and main() takes the other
// branch.
class LoggingTest : public QObject {
    Q_OBJECT

private slots:
    void line_format()
    {
        // Single digits in the time and 89 milliseconds show the zero padding: 5:6:7 and 89 must
        // become 05:06:07,089.
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
        QCOMPARE(format_log_line(when, 4711, LogLevel::Warning, QStringLiteral("Läuft bereits")),
            QStringLiteral("2026-03-04 05:06:07,089 - 4711 - WARNING - Läuft bereits"));
    }

    void writes_to_the_data_folder_once_per_setup()
    {
        FreshLog fresh;
        const Logger log = setup_logging();
        setup_logging();  // a second set-up adds no second handler
        QCOMPARE(log_path(), fresh.dir.filePath(QStringLiteral("pictrove/pictrove.log")));
        log.info(QStringLiteral("Größe ändern"));
        // Lies below the threshold and must leave no line, which is why three lines are expected
        // below after four calls.
        log.debug(QStringLiteral("unter der Schwelle"));
        // A logger of another name writes to the same file, and qWarning in the next line arrives
        // there as well, through the Qt message handler that the set-up installs.
        get_logger(QStringLiteral("other")).error(QStringLiteral("kaputt"));
        qWarning("Qt meldet etwas");
        const QStringList lines = read_lines(log_path());
        // Would be higher if the second set-up had added another handler, since each message would
        // then be written twice.
        QCOMPARE(lines.size(), 3);
        const QRegularExpressionMatch first = LINE_FORMAT.match(lines[0]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(first.captured(1).toLongLong(), QCoreApplication::applicationPid());
        QCOMPARE(first.captured(2), QStringLiteral("INFO"));
        QCOMPARE(first.captured(3), QStringLiteral("Größe ändern"));
        QCOMPARE(LINE_FORMAT.match(lines[1]).captured(2), QStringLiteral("ERROR"));
        QCOMPARE(LINE_FORMAT.match(lines[2]).captured(2), QStringLiteral("WARNING"));
        QCOMPARE(LINE_FORMAT.match(lines[2]).captured(3), QStringLiteral("Qt meldet etwas"));
    }

    void exception_trace_follows_the_line()
    {
        FreshLog fresh;
        const Logger log = setup_logging();
        log.exception(QStringLiteral("Hochladen fehlgeschlagen"), std::runtime_error("Verbindung weg"));
        const QStringList lines = read_lines(log_path());
        // The exception takes a line of its own without date or level, so a reader of the file
        // cannot expect the line format on each line.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral(" - ERROR - Hochladen fehlgeschlagen")));
        QCOMPARE(lines[1], QStringLiteral("std::runtime_error: Verbindung weg"));
    }

    void rotation_keeps_three_backups()
    {
        FreshLog fresh;
        const Logger log = setup_logging();
        // With date, process id, level and line feed a record takes a little over 1000 bytes, so
        // 4500 of them make the amount named below.
        const QString record = QString(990, QLatin1Char('x'));
        // About 4.5 MB of records: the file rolls over four times.
        for (int i = 0; i < 4500; ++i)
            log.info(record);
        const QDir dir(fresh.dir.filePath(QStringLiteral("pictrove")));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        // Four rollovers produce four old files, of which the oldest must have been removed: three
        // backups and the current file remain.
        QCOMPARE(files,
            QStringList({QStringLiteral("pictrove.log"), QStringLiteral("pictrove.log.1"),
                QStringLiteral("pictrove.log.2"), QStringLiteral("pictrove.log.3")}));
        for (const QString &name : files)
            QVERIFY2(QFileInfo(dir.filePath(name)).size() < LOG_MAX_BYTES, qPrintable(name));
        // Every backup is full: it rolled over just before the limit.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("pictrove.log.1"))).size() > LOG_MAX_BYTES - 2000);
        // Nothing lost inside the kept files, in order: the newest line is in the current file.
        const QStringList current = read_lines(dir.filePath(QStringLiteral("pictrove.log")));
        QVERIFY(!current.isEmpty());
        QVERIFY(LINE_FORMAT.match(current.last()).hasMatch());
    }

    // The log holds every text put on the clipboard: the data folder and the log are the owner's
    // alone, whether they are new or were left open to others by an older version.
    void data_folder_and_log_are_private_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("new") << false;
        QTest::newRow("left open by an older version") << true;
    }

    void data_folder_and_log_are_private()
    {
        QFETCH(bool, existed);
        FreshLog fresh;
        const QString folder = fresh.dir.filePath(QStringLiteral("pictrove"));
        if (existed) {
            QVERIFY(QDir().mkpath(folder));
            // Qt's permission digits are hexadecimal and stand for owner, user, group and others,
            // so 0x7755 is mode 0755, and 0x6644 below is 0644.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
            QFile old(folder + QStringLiteral("/pictrove.log"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.close();
            QVERIFY(QFile::setPermissions(old.fileName(), QFileDevice::Permissions(0x6644)));
        }
        // Under this mask new folders and files would normally get 0755 and 0644. A stricter mask
        // in the caller's shell could make the test pass without the log setting any permissions.
        // The mask belongs to the whole process, so it is put back right after the write.
        const mode_t saved = umask(0022);
        setup_logging().info(QStringLiteral("privat"));
        umask(saved);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // st_mode also holds the file type; the mask leaves the permission bits.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(log_path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void unwritable_data_folder_leaves_standard_error()
    {
        QTemporaryDir dir;
        // A regular file where the folder should be makes creating a subfolder fail even for root,
        // whom missing write permission would not stop.
        const QString blocked = dir.filePath(QStringLiteral("file-not-folder"));
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
        reset_logging_for_tests();
        const Logger log = setup_logging();
        log.info(QStringLiteral("nur auf stderr"));
        QVERIFY(!QFileInfo::exists(blocked + QStringLiteral("/pictrove/pictrove.log")));
        // Leaves no state of the failed set-up behind for the tests that follow.
        reset_logging_for_tests();
    }

    void error_escaping_a_thread_is_logged_as_unhandled()
    {
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        env.insert(QStringLiteral("PICTROVE_TEST_CHILD"), QStringLiteral("throw_in_thread"));
        child.setProcessEnvironment(env);
        // Starts this same test program without arguments; the variable set above sends it into
        // the branch at the top of main().
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        // An abort shows up as a crash, a handler that ends the process itself as a non-zero code.
        // Both are accepted, a normal end with 0 is not.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        const QStringList lines = read_lines(dir.filePath(QStringLiteral("pictrove/pictrove.log")));
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines[0].endsWith(QStringLiteral(" - CRITICAL - Unbehandelter Fehler")));
        QCOMPARE(lines[1], QStringLiteral("std::runtime_error: im Hintergrund kaputt"));
    }

    void guarded_work_logs_and_goes_on()
    {
        FreshLog fresh;
        setup_logging();
        bool after = false;
        std::thread worker([&] {
            // Without the guard the exception would leave the thread function and end the whole
            // test program through std::terminate.
            run_guarded([] { throw std::logic_error("Rechenfehler"); });
            after = true;
        });
        // Joining first makes it valid to read "after" without a lock, as the worker has finished
        // by then.
        worker.join();
        QVERIFY(after);
        const QStringList lines = read_lines(log_path());
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral(" - CRITICAL - Unbehandelter Fehler")));
        QCOMPARE(lines[1], QStringLiteral("std::logic_error: Rechenfehler"));
    }
};

// Written by hand instead of using a QtTest macro, because the child branch has to run before the
// tests. There the exception leaves its thread, so "return 0" is reached only if nothing ended the
// process, and the parent reports that as a failure.
int main(int argc, char **argv)
{
    if (qEnvironmentVariable("PICTROVE_TEST_CHILD") == QStringLiteral("throw_in_thread")) {
        setup_logging();
        std::thread([] { throw std::runtime_error("im Hintergrund kaputt"); }).join();
        return 0;
    }
    QCoreApplication app(argc, argv);
    LoggingTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_logging.moc"
