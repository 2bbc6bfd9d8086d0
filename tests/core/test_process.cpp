// Child processes: the cleaned environment, finding and running programs, detached starts.
#include "core/logger.h"
#include "core/paths.h"
#include "core/process.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace pictrove;

namespace {

// A default-constructed QProcessEnvironment is empty, so the tests see just the variables they
// list and nothing from the machine.
QProcessEnvironment env_of(const QList<QPair<QString, QString>> &vars)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : vars)
        env.insert(name, value);
    return env;
}

// Returns the path, or an empty string if the file cannot be created. The file is closed before it
// is used, so the content is flushed and no writer keeps the system from executing it.
QString write_script(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The environment tests pass made-up variables to clean_environment, apart from one that changes
// the real environment for clean_subprocess_env. The others write small shell scripts into a
// temporary folder and let find_program, run_program and spawn_detached work on them, so the
// results do not depend on installed tools beyond the usual shell commands.
class ProcessTest : public QObject {
    Q_OBJECT

private slots:
    void appimage_environment_is_cleaned()
    {
        const QString mount = QStringLiteral("/tmp/.mount_PictroXYZ");
        // Each variable stands for a case: markers to remove, lists with entries inside and
        // outside the mount, saved _ORIG values both empty and filled, and HOME, which must pass
        // untouched.
        const QProcessEnvironment in = env_of({
            {QStringLiteral("APPIMAGE"), QStringLiteral("/home/u/Pictrove.AppImage")},
            {QStringLiteral("APPDIR"), mount},
            {QStringLiteral("ARGV0"), QStringLiteral("Pictrove.AppImage")},
            {QStringLiteral("OWD"), QStringLiteral("/home/u")},
            {QStringLiteral("PATH"),
                mount + QStringLiteral("/usr/bin::/usr/local/bin:/usr/bin:") + mount + QStringLiteral("/bin")},
            {QStringLiteral("LD_LIBRARY_PATH"), mount + QStringLiteral("/usr/lib")},
            {QStringLiteral("LD_LIBRARY_PATH_ORIG"), QString()},
            {QStringLiteral("QT_PLUGIN_PATH"), mount + QStringLiteral("/usr/plugins")},
            {QStringLiteral("QT_PLUGIN_PATH_ORIG"), QStringLiteral("/opt/qt/plugins")},
            {QStringLiteral("XDG_DATA_DIRS"), mount + QStringLiteral("/usr/share:/usr/share")},
            {QStringLiteral("PYTHONPATH"), QStringLiteral("/opt/py:") + mount + QStringLiteral("/py")},
            {QStringLiteral("HOME"), QStringLiteral("/home/u")},
        });
        const QProcessEnvironment out = clean_environment(in, {mount}, false);
        // Of the five entries the first and last lie in the mount and the second is empty, which
        // leaves two in their old order.
        QCOMPARE(out.value(QStringLiteral("PATH")), QStringLiteral("/usr/local/bin:/usr/bin"));
        QVERIFY(!out.contains(QStringLiteral("LD_LIBRARY_PATH")));  // empty _ORIG value wins
        QVERIFY(!out.contains(QStringLiteral("LD_LIBRARY_PATH_ORIG")));
        // The saved value replaces the current one, and the _ORIG variable itself then disappears.
        QCOMPARE(out.value(QStringLiteral("QT_PLUGIN_PATH")), QStringLiteral("/opt/qt/plugins"));
        QVERIFY(!out.contains(QStringLiteral("QT_PLUGIN_PATH_ORIG")));
        QCOMPARE(out.value(QStringLiteral("XDG_DATA_DIRS")), QStringLiteral("/usr/share"));
        QCOMPARE(out.value(QStringLiteral("PYTHONPATH")), QStringLiteral("/opt/py"));
        QCOMPARE(out.value(QStringLiteral("HOME")), QStringLiteral("/home/u"));
        for (const char *marker : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"})
            QVERIFY2(!out.contains(QString::fromLatin1(marker)), marker);
    }

    void plain_environment_is_left_alone()
    {
        const QProcessEnvironment in = env_of({{QStringLiteral("PATH"), QStringLiteral("/a::/b")},
            {QStringLiteral("LD_LIBRARY_PATH_ORIG"), QStringLiteral("/x")},
            {QStringLiteral("OWD"), QStringLiteral("/w")}});
        // No prefixes and no packaged build means no cleaning at all: the empty PATH entry, the
        // _ORIG variable and OWD all stay, though each would change in the test above.
        const QProcessEnvironment out = clean_environment(in, {}, false);
        QCOMPARE(out.toStringList(), in.toStringList());
    }

    void packaged_build_without_prefixes_still_strips_markers()
    {
        const QProcessEnvironment in = env_of(
            {{QStringLiteral("PATH"), QStringLiteral("/a::/b")}, {QStringLiteral("ARGV0"), QStringLiteral("x")}});
        // The last argument alone turns the cleaning on. There is no prefix to match, but the
        // empty PATH entry and the marker still go.
        const QProcessEnvironment out = clean_environment(in, {}, true);
        QCOMPARE(out.value(QStringLiteral("PATH")), QStringLiteral("/a:/b"));
        QVERIFY(!out.contains(QStringLiteral("ARGV0")));
    }

    void current_environment_with_appdir()
    {
        QTemporaryDir dir;
        qputenv("APPDIR", dir.path().toUtf8());
        qputenv("APPIMAGE", "/somewhere/P.AppImage");
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + "/usr/bin:" + old_path);
        const QProcessEnvironment env = clean_subprocess_env();
        // The real environment is restored before the checks, because a failing QCOMPARE leaves
        // the function at once and would hand the changed PATH to the following tests.
        qputenv("PATH", old_path);
        qunsetenv("APPDIR");
        qunsetenv("APPIMAGE");
        QCOMPARE(env.value(QStringLiteral("PATH")), QString::fromLocal8Bit(old_path));
        QVERIFY(!env.contains(QStringLiteral("APPIMAGE")));
    }

    void find_program_on_the_given_path()
    {
        QTemporaryDir dir;
        const QString tool = write_script(dir.path(), QStringLiteral("tool"), "exit 0\n");
        // The file exists on the path but lacks the execute bit, so finding it by name must not be
        // enough.
        QFile plain(dir.filePath(QStringLiteral("notexec")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The folder that does not exist comes first, to show that the search goes on to the next
        // entry.
        const QProcessEnvironment env =
            env_of({{QStringLiteral("PATH"), QStringLiteral("/nonexistent:") + dir.path()}});
        QCOMPARE(find_program(QStringLiteral("tool"), env), tool);
        QVERIFY(find_program(QStringLiteral("notexec"), env).isEmpty());
        QVERIFY(find_program(QStringLiteral("missing"), env).isEmpty());
        QVERIFY(find_program(QString(), env).isEmpty());
        // A full path is taken as it is and needs no PATH, so the empty environment does not
        // matter.
        QCOMPARE(find_program(tool, QProcessEnvironment()), tool);
    }

    void run_program_collects_output_and_status()
    {
        QTemporaryDir dir;
        // cat reads until its input ends, so run_program has to close the child's input after
        // writing, or the script would hang until the time limit. The second argument shows that
        // no shell expands "$HOME" or splits at the semicolon.
        const QString tool =
            write_script(dir.path(), QStringLiteral("tool"), "cat; echo \"args:$1|$2\"; echo fehler >&2; exit 3\n");
        const ProcessResult r = run_program(tool, {QStringLiteral("a b"), QStringLiteral("$HOME;x")}, 5000,
            QProcessEnvironment::systemEnvironment(), "eingabe\n");
        QVERIFY(r.started);
        QVERIFY(!r.timed_out);
        QCOMPARE(r.exit_code, 3);
        // The program started and finished in time, yet ok() is false, since a non-zero exit code
        // counts as failure too.
        QVERIFY(!r.ok());
        QCOMPARE(r.out, QByteArray("eingabe\nargs:a b|$HOME;x\n"));
        QCOMPARE(r.err, QByteArray("fehler\n"));
    }

    void run_program_kills_on_expiry()
    {
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(QStringLiteral("pid"));
        // exec replaces the shell with sleep under the same process id, so the number in the file
        // belongs to the process that has to be killed.
        const QString tool = write_script(dir.path(), QStringLiteral("hang"), "echo $$ > \"$1\"; exec sleep 30\n");
        QElapsedTimer timer;
        timer.start();
        const ProcessResult r = run_program(tool, {pid_file}, 300);
        // Far above the limit of 300 ms but well below the 30 seconds of sleep, so waiting for the
        // natural end would be noticed.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(r.started);
        QVERIFY(r.timed_out);
        QVERIFY(!r.ok());
        const pid_t pid = read_file(pid_file).trimmed().toInt();
        // An empty or missing file would give 0, and kill(0, 0) asks about the test's own process
        // group and succeeds.
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and just tests whether the process exists. A killed child that
        // nobody waited for still counts as existing, so this also proves the reaping.
        QVERIFY(kill(pid, 0) != 0);  // gone and reaped
    }

    void run_program_that_cannot_start()
    {
        const ProcessResult r = run_program(QStringLiteral("/nonexistent/tool"), {}, 1000);
        QVERIFY(!r.started);
        QVERIFY(!r.error.isEmpty());
    }

    void spawn_detached_gets_a_session_and_no_descriptors()
    {
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("report"));
        // The report is written under another name and then renamed, so the wait below cannot find
        // a half-written file.
        const QString tool = write_script(dir.path(), QStringLiteral("probe"),
            "{ ps -o sid= -p $$; echo $$; ls /proc/$$/fd; readlink /proc/$$/fd/0; "
            "readlink /proc/$$/fd/1; } > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
        // A descriptor without close-on-exec that the child must not inherit.
        const int leak = open("/dev/null", O_RDONLY);
        // Numbers 0 to 2 are in use in the child anyway, so a lower number would prove nothing
        // about inheritance.
        QVERIFY(leak >= 3);
        const auto error = spawn_detached(tool, {report});
        close(leak);
        QVERIFY2(!error, error ? qPrintable(*error) : "");
        // The child is detached and nobody waits for its end, so the test polls for the report.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 5000);
        const QStringList lines = QString::fromUtf8(read_file(report)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 4);
        // The first line is the session id from ps, padded with blanks; it must differ from the
        // session of the test.
        QVERIFY(lines[0].trimmed().toInt() != getsid(0));  // a session of its own
        QVERIFY2(!lines.contains(QString::number(leak)), qPrintable(lines.join(QLatin1Char(' '))));
        QVERIFY(lines.contains(QStringLiteral("/dev/null")));
    }

    void spawn_detached_reports_a_failed_start()
    {
        // The failure to execute has to come back from the call itself, as there is no later
        // result to ask for.
        const auto error = spawn_detached(QStringLiteral("/nonexistent/opener"), {});
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
    }
};

QTEST_GUILESS_MAIN(ProcessTest)
#include "test_process.moc"
