// Installing on Linux and the new instance's wait: the AppImage replaced (links resolved, mode
// 0755, one rename), the new version started for real with PICTROVE_WAIT_PID, and
// wait_for_previous with processes that have ended, end later or do not end.
#include "update/install.h"
#include "update/update.h"

#include "core/process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace pictrove;
using namespace pictrove::update;

namespace {

// A failed check marks the running test as failed but returns only from this helper; the caller
// goes on. Without `permissions` the file keeps the mode it was created with.
void write_file(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    // Set explicitly after writing, so the starting mode does not depend on the umask: owner read
    // and write gives exactly 0600.
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// A file that cannot be opened reads as empty, so compare with non-empty content to prove that it
// exists.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Follows links and masks off the file type: a regular file's 0100755 becomes 0755. A failed stat
// gives -1, which equals no real mode.
int mode_of(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A process that lives for `seconds`.
std::unique_ptr<QProcess> start_sleeper(double seconds)
{
    // The caller owns the process, and destroying the QProcess kills it if it still runs. Waiting
    // for the start ensures that processId() is valid on return.
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("sleep"), {QString::number(seconds)});
    process->waitForStarted(10000);
    return process;
}

}  // namespace

// All slots share this process's environment, through which the process id and the AppImage path
// are handed over. A slot sets the variables it needs just before the call under test.
class UpdateInstallTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each slot, also after a failed one, so no leftover variable steers
    // the next test.
    void cleanup()
    {
        qunsetenv("PICTROVE_WAIT_PID");
        qunsetenv("APPIMAGE");
    }

    void replaces_the_file_a_link_points_to()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("apps")));
        const QString real = dir.filePath(QStringLiteral("apps/Pictrove.AppImage"));
        const QString link = dir.filePath(QStringLiteral("Pictrove.AppImage"));
        // Starts at 0600, so the 0755 checked below can only come from the replacement.
        write_file(real, "old version", QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QFile::link(real, link));
        const QString downloaded = dir.filePath(QStringLiteral("apps/Pictrove-9.9.9.AppImage"));
        write_file(downloaded, "new version");

        // The path passed in is the link, the path returned is the resolved file: the caller
        // learns where the new version really lies.
        QCOMPARE(replace_appimage(downloaded, link), QFileInfo(real).canonicalFilePath());
        // The link is still a link, to the new file, which is executable for all.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(read_file(link), QByteArray("new version"));
        QCOMPARE(read_file(real), QByteArray("new version"));
        QCOMPARE(mode_of(real), 0755);
        QVERIFY(!QFileInfo::exists(downloaded));
    }

    void a_download_under_the_current_name_stays()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("Pictrove.AppImage"));
        write_file(current, "already the new version", QFile::ReadOwner | QFile::WriteOwner);
        // Source and target are the same file here. Its content must survive, and the mode must
        // still go from 0600 to 0755.
        QCOMPARE(replace_appimage(current, current), QFileInfo(current).canonicalFilePath());
        QCOMPARE(read_file(current), QByteArray("already the new version"));
        QCOMPARE(mode_of(current), 0755);
    }

    void a_file_that_cannot_be_moved_is_reported()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("Pictrove.AppImage"));
        write_file(current, "old");
        try {
            // The source does not exist, so the move must throw an InstallError that names it, and
            // the installed file must keep its content.
            replace_appimage(dir.filePath(QStringLiteral("missing.AppImage")), current);
            QFAIL("no error");
        } catch (const InstallError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("missing.AppImage")));
        }
        QCOMPARE(read_file(current), QByteArray("old"));
    }

    void install_starts_the_new_version()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("Pictrove.AppImage"));
        const QString report = dir.filePath(QStringLiteral("report"));
        // The old version exits without a report, so starting it by mistake would run into the
        // time-out below.
        write_file(current, "#!/bin/sh\nexit 1\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The "new version": writes its arguments and environment, then ends.
        const QString downloaded = dir.filePath(QStringLiteral("Pictrove-9.9.9.AppImage"));
        // The script writes to a .tmp file and renames it at the end, so once the report exists it
        // is complete. It records the argument count, the environment and the shell's open
        // descriptors.
        write_file(downloaded,
            QStringLiteral("#!/bin/sh\necho \"args:$#\" > '%1.tmp'\nenv >> '%1.tmp'\nls -l /proc/$$/fd >> '%1.tmp'\n"
                           "mv '%1.tmp' '%1'\n")
                .arg(report)
                .toUtf8());
        qputenv("APPIMAGE", QFile::encodeName(current));
        // A stale value from an earlier hand-over: the child must see this process's id in its
        // place, not 4711.
        qputenv("PICTROVE_WAIT_PID", "4711");
        install(downloaded);

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 20000);
        const QString text = QString::fromUtf8(read_file(report));
        QVERIFY2(text.startsWith(QStringLiteral("args:0\n")), qPrintable(text));
        // The line break before the name ties the match to the start of a line, and the one after
        // it to the whole number, so 12 does not match 123.
        QVERIFY2(text.contains(QStringLiteral("\nPICTROVE_WAIT_PID=%1\n").arg(::getpid())), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("APPIMAGE=")), qPrintable(text));
        QVERIFY(!QFileInfo::exists(downloaded));
        QCOMPARE(mode_of(current), 0755);
        // Nothing of this process is inherited but the three standard streams (on the null device).
        QVERIFY2(!text.contains(QStringLiteral(" 3 -> ")), qPrintable(text));
    }

    void waiting_ends_when_the_previous_instance_ends()
    {
        // Ends about 1.5 s from now: the wait lasts until then, not until the time-out. It runs on
        // a thread of its own while this one's event loop reaps the ended process.
        auto sleeper = start_sleeper(1.5);
        qputenv("PICTROVE_WAIT_PID", QByteArray::number(sleeper->processId()));
        QElapsedTimer clock;
        clock.start();
        // `handed_over` needs no lock: the waiter writes it before setting `done`, and this thread
        // reads it only after join().
        std::atomic<bool> done {false};
        std::optional<qint64> handed_over;
        const qint64 pid = sleeper->processId();
        std::thread waiter([&] {
            handed_over = wait_for_previous(60000);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        waiter.join();
        QCOMPARE(handed_over, std::optional<qint64>(pid));
        QVERIFY(!process_exists(pid));
        // The bounds leave slack around the 1.5 s sleep: at least 1 s shows that it waited, under
        // 30 s that the 60 s time-out did not end the wait.
        QVERIFY2(clock.elapsed() >= 1000, "did not wait for the previous instance");
        QVERIFY2(clock.elapsed() < 30000, "waited for the time-out");
        QVERIFY(!qEnvironmentVariableIsSet("PICTROVE_WAIT_PID"));
    }

    void a_process_that_has_ended_means_no_wait()
    {
        auto ended = start_sleeper(0);
        // Taken before waitForFinished(), because QProcess reports 0 once the process has
        // finished.
        const qint64 pid = ended->processId();
        QVERIFY(ended->waitForFinished(10000));
        qputenv("PICTROVE_WAIT_PID", QByteArray::number(pid));
        QElapsedTimer clock;
        clock.start();
        // The id is still returned although there was nothing to wait for: the result says who the
        // predecessor was, not whether it was alive.
        QCOMPARE(wait_for_previous(60000), std::optional<qint64>(pid));
        QVERIFY2(clock.elapsed() < 30000, "waited for a process that was gone");
    }

    void a_process_that_does_not_end_is_given_up_on()
    {
        auto sleeper = start_sleeper(60);
        qputenv("PICTROVE_WAIT_PID", QByteArray::number(sleeper->processId()));
        QElapsedTimer clock;
        clock.start();
        // Giving up after 1 s still yields a value, and the old process is left running, as the
        // checks below show.
        QVERIFY(wait_for_previous(1000));
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY(process_exists(sleeper->processId()));
        sleeper->kill();
        sleeper->waitForFinished(10000);
    }

    void ready_is_tried_until_it_succeeds()
    {
        // The new instance takes the lock as soon as it can, and still waits for the old process.
        auto sleeper = start_sleeper(60);
        qputenv("PICTROVE_WAIT_PID", QByteArray::number(sleeper->processId()));
        int tries = 0;
        QElapsedTimer clock;
        clock.start();
        // The callback returns true on its third call and must not be called again, so `tries`
        // stays at 3. Its success does not shorten the wait: the sleeper lives on, so the full 1.5
        // s pass.
        QVERIFY(wait_for_previous(1500, [&] { return ++tries == 3; }));
        QCOMPARE(tries, 3);
        QVERIFY(clock.elapsed() >= 1500);
        sleeper->kill();
        sleeper->waitForFinished(10000);
    }

    void values_that_name_no_predecessor_return_at_once()
    {
        // Text, zero, a negative number and this process's own id are all refused. Waiting for its
        // own id could only end by the time-out.
        for (const QByteArray &value :
            {QByteArray("abc"), QByteArray("0"), QByteArray("-1"), QByteArray(""), QByteArray::number(::getpid())}) {
            qputenv("PICTROVE_WAIT_PID", value);
            QElapsedTimer clock;
            clock.start();
            QVERIFY2(!wait_for_previous(60000).has_value(), value.constData());
            QVERIFY2(clock.elapsed() < 30000, value.constData());
            // The variable is removed even when its value is refused.
            QVERIFY(!qEnvironmentVariableIsSet("PICTROVE_WAIT_PID"));
        }
        // The loop left the variable unset, so this call covers a start without any hand-over.
        QVERIFY(!wait_for_previous(60000).has_value());
    }

    void children_do_not_inherit_the_variable()
    {
        qputenv("PICTROVE_WAIT_PID", "4711");
        // With a time-out of 0 the test does not depend on whether a process 4711 happens to
        // exist; the call matters here only for removing the variable.
        wait_for_previous(0);
        const ProcessResult env = run_program(QStringLiteral("/usr/bin/env"), {}, 10000);
        QVERIFY(env.ok());
        QVERIFY(!env.out.contains("PICTROVE_WAIT_PID"));
        // Shows that the environment was really printed, so the missing variable above is not just
        // missing output.
        QVERIFY(env.out.contains("PATH="));
    }
};

// No widgets are needed, but the QCoreApplication this sets up is: its event loop serves QProcess
// and the QTRY checks.
QTEST_GUILESS_MAIN(UpdateInstallTest)
#include "test_update_install.moc"
