// Local copies under the file-name pattern, the temporary capture files and the one-time
// warning about missing programs.
#include "core/config.h"
#include "core/logger.h"
#include "core/paths.h"
#include "shell/dependency_checker.h"
#include "shell/screenshot_files.h"
#include "shell/unsent.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace pictrove;

namespace {

// Builds the file the copy tests start from. Mode 0640 and the time 2024-05-06 07:08:09 are set by
// hand, so a copy that took the process defaults or the current time would differ.
QString make_source(const QString &dir, const QByteArray &content = "PNGDATA")
{
    const QString path = QDir(dir).filePath(QStringLiteral("source.png"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Setting a file time needs an open file. ReadWrite keeps the bytes already written, where
    // WriteOnly would truncate them, and no write follows that could move the time on.
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), QFileDevice::FileModificationTime);
    f.close();
    return path;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class SavingTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
        reset_logging_for_tests();
        // The tests search the log with contains(), so a line left by an earlier test would
        // satisfy them. The file goes before setup_logging() starts logging again.
        QFile::remove(log_path());
        setup_logging();
    }

    void copy_keeps_content_mode_and_time()
    {
        QTemporaryDir dir;
        const QString source = make_source(dir.path());
        QTemporaryDir folder;
        // The folder is still empty, so the save has to create the year and month folders itself.
        // The placeholders stand for today, not for the source's time in 2024: in March 2027 the
        // path is 2027/03/shot.png.
        const QString target =
            ScreenshotFileManager::save_screenshot(source, folder.path(), QStringLiteral("<yyyy>/<MM>/shot.png"));
        const QString year = QString::number(QDate::currentDate().year());
        QCOMPARE(target,
            folder.filePath(year + QStringLiteral("/") + QDate::currentDate().toString(QStringLiteral("MM")) +
                QStringLiteral("/shot.png")));
        QCOMPARE(read_file(target), QByteArray("PNGDATA"));
        // The mask drops Qt's separate owner bits (0x7000) and keeps user, group and other. For
        // the source's mode 0640 both sides come to 0x0640.
        QCOMPARE(QFileInfo(target).permissions() & 0x0fff, QFileInfo(source).permissions() & 0x0fff);
        QCOMPARE(QFileInfo(target).lastModified(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
        QVERIFY(read_file(log_path()).contains(QByteArray(" - INFO - Screenshot saved to: ") + target.toUtf8()));

        // A second save under the same name replaces the file; nothing half-written is left.
        QFile::remove(source);
        make_source(dir.path(), "NEWER");
        QCOMPARE(ScreenshotFileManager::save_screenshot(source, folder.path(), QStringLiteral("<yyyy>/<MM>/shot.png")),
            target);
        QCOMPARE(read_file(target), QByteArray("NEWER"));
        QCOMPARE(
            QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList({"shot.png"}));
    }

    void pattern_without_suffix_gets_none()
    {
        QTemporaryDir dir;
        QTemporaryDir folder;
        const QString target = ScreenshotFileManager::save_screenshot(
            make_source(dir.path()), folder.path(), QStringLiteral("<yy><MM><dd>-<title>"));
        // Just the end is compared because the front depends on the day. Nothing is added after
        // <title> here, while capture_file_name() appends .png to the same pattern.
        QVERIFY(target.endsWith(QStringLiteral("-Screenshot")));
        QVERIFY(QFileInfo::exists(target));
    }

    void missing_folder_is_an_invalid_folder()
    {
        QTemporaryDir dir;
        const QString gone = dir.filePath(QStringLiteral("deleted"));
        try {
            ScreenshotFileManager::save_screenshot(make_source(dir.path()), gone, QStringLiteral("x.png"));
            // QFAIL leaves the test function, so the log check below is reached only after the
            // expected exception. An exception of another type is not caught here and fails the
            // run too.
            QFAIL("no error");
        } catch (const InvalidSaveDirError &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid save directory: ") + gone);
        }
        QVERIFY(read_file(log_path()).contains(QByteArray(" - WARNING - Invalid save directory: ") + gone.toUtf8()));
        // The base folder has to exist beforehand: save_screenshot() creates the folders named in
        // the pattern, but not the one it is given.
        QVERIFY(!QFileInfo::exists(gone));
    }

    void failed_copy_is_a_file_error()
    {
        QTemporaryDir dir;
        QTemporaryDir folder;
        try {
            // The folder is valid this time and the source is absent, so the failure belongs to
            // the copy and not to the folder check.
            ScreenshotFileManager::save_screenshot(
                dir.filePath(QStringLiteral("nothing.png")), folder.path(), QStringLiteral("x.png"));
            QFAIL("no error");
        } catch (const SaveFileError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Failed to save screenshot: ")));
        }
        QVERIFY(read_file(log_path()).contains(" - ERROR - Error saving screenshot: "));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void capture_file_names_follow_the_pattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::newRow("default") << DEFAULT_FILENAME_PATTERN << QStringLiteral("Pictrove_20261221_003512.png");
        QTest::newRow("blank pattern") << QStringLiteral("  ") << QStringLiteral("Pictrove_20261221_003512.png");
        // A capture name carries no folders, so the part after the last slash is what counts: at
        // 00:35 it gives shot_0035.png.
        QTest::newRow("folders in the pattern")
            << QStringLiteral("<yyyy>/<MM>/shot_<hh><mm>.png") << QStringLiteral("shot_0035.png");
        QTest::newRow("no suffix") << QStringLiteral("<yy><MM><dd>-<title>") << QStringLiteral("261221-Screenshot.png");
        QTest::newRow("other suffix") << QStringLiteral("x.jpg") << QStringLiteral("x.jpg.png");
        // The test for .png ignores case, otherwise this would become X.PNG.png.
        QTest::newRow("upper-case suffix") << QStringLiteral("X.PNG") << QStringLiteral("X.PNG");
        // Each refused character turns into one underscore: the colon and the bar are single ones,
        // the question mark and the star give the two at the end.
        QTest::newRow("characters Windows refuses") << QStringLiteral("a:b|c?*.png") << QStringLiteral("a_b_c__.png");
        // The trailing slash leaves an empty last part, so the last part with text is used, and
        // <MM> in December gives 12.
        QTest::newRow("only folders") << QStringLiteral("<yyyy>/<MM>/") << QStringLiteral("12.png");
        QTest::newRow("nothing left") << QStringLiteral("/") << QStringLiteral("Pictrove_20261221_003512.png");
    }
    void capture_file_names_follow_the_pattern()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QCOMPARE(capture_file_name(pattern, QDateTime(QDate(2026, 12, 21), QTime(0, 35, 12))), name);
    }

    void capture_files_live_in_a_private_folder()
    {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString folder = runtime.filePath(QStringLiteral("pictrove-captures"));
        QCOMPARE(capture_dir(), folder);
        const QString a = create_temp_screenshot_file(QStringLiteral("fest.png"));
        // The first call has already created fest.png, so the second request has to move to a free
        // name. Numbering starts at 2.
        const QString b = create_temp_screenshot_file(QStringLiteral("fest.png"));
        const QString c = create_temp_screenshot_file();
        QCOMPARE(a, QDir(folder).filePath(QStringLiteral("fest.png")));
        QCOMPARE(b, QDir(folder).filePath(QStringLiteral("fest-2.png")));
        // Without a name the current time goes into the default pattern, so only the shape can be
        // checked. The anchors rule out a numbered name such as one ending in -2.png.
        static const QRegularExpression form(QStringLiteral("^Pictrove_[0-9]{8}_[0-9]{6}\\.png$"));
        QVERIFY2(form.match(QFileInfo(c).fileName()).hasMatch(), qPrintable(c));
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        for (const QString &path : {a, b, c}) {
            // The call reserves its name by creating an empty file, which the caller fills later.
            QCOMPARE(QFileInfo(path).size(), qint64(0));
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        // What an earlier run left there goes at start.
        QCOMPARE(clean_capture_dir(), 3);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());

        // A folder someone made open to others is closed again.
        QVERIFY(QFile::setPermissions(folder,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                QFile::ReadOther | QFile::ExeOther));
        // capture_dir() does more than name the folder: it also tightens the mode of one that
        // exists, here from 0755 back to 0700.
        QCOMPARE(capture_dir(), folder);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        // A link in its place is not followed: no capture file at all, none in the working folder.
        QDir(folder).removeRecursively();
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), folder));
        QTemporaryDir cwd;
        const QString old_cwd = QDir::currentPath();
        // A file name joined to an empty folder name is a relative path and would land in the
        // working directory. An empty working directory makes such a stray file visible.
        QDir::setCurrent(cwd.path());
        QCOMPARE(capture_dir(), QString());
        QCOMPARE(create_temp_screenshot_file(), QString());
        // Moved back before cwd is destroyed, since its destructor removes the directory the
        // process would still be standing in.
        QDir::setCurrent(old_cwd);
        QCOMPARE(QDir(cwd.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList());
        QFile::remove(folder);

        // Without a runtime folder: the user's cache folder.
        QTemporaryDir cache;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        const QString in_cache = create_temp_screenshot_file();
        qunsetenv("XDG_CACHE_HOME");
        QCOMPARE(QFileInfo(in_cache).absolutePath(), cache.filePath(QStringLiteral("pictrove/captures")));
        QCOMPARE(::stat(QFile::encodeName(cache.filePath(QStringLiteral("pictrove"))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        cleanup_temp_file(in_cache);
        // create_temp_screenshot_file() gives an empty path when it has no folder, so the cleanup
        // must accept that, and likewise a file that is not there.
        cleanup_temp_file(QString());
        cleanup_temp_file(cache.filePath(QStringLiteral("never-there.png")));
        QVERIFY(!QFileInfo::exists(in_cache));
    }

    void replacing_a_file_never_loses_it()
    {
        // The target is replaced in one step: someone looking at it at any moment finds the old
        // or the new file, never none.
        QTemporaryDir dir;
        // 256 KiB make each copy take a while, so a gap between removing the old file and
        // finishing the new one would be wide enough to notice.
        const QString source = make_source(dir.path(), QByteArray(256 * 1024, 'n'));
        const QString target = dir.filePath(QStringLiteral("ziel.png"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("ALT");
        }
        std::atomic_bool stop {false};
        std::atomic_int missing {0};
        // Polls without a pause while the main thread copies. The two atomics carry the stop
        // request one way and the count of failed lookups the other.
        std::thread watcher([&] {
            const QByteArray native = QFile::encodeName(target);
            struct stat st { };
            while (!stop) {
                if (::stat(native.constData(), &st) != 0)
                    ++missing;
            }
        });
        // An empty string means success, any text is the error. One copy could slip past the
        // watcher by chance, hence the many rounds.
        for (int i = 0; i < 300; ++i)
            QCOMPARE(copy_file_with_metadata(source, target), QString());
        stop = true;
        watcher.join();
        QCOMPARE(missing.load(), 0);
        QCOMPARE(read_file(target), QByteArray(256 * 1024, 'n'));
        // A copy that cannot be put in place leaves the old target and no partial file.
        const QString folder_target = dir.filePath(QStringLiteral("ordner"));
        // A directory with content stands where the target should go. A file cannot be renamed
        // over a directory, so putting the copy in place has to fail.
        QVERIFY(QDir().mkpath(QDir(folder_target).filePath(QStringLiteral("inhalt"))));
        QVERIFY(!copy_file_with_metadata(source, folder_target).isEmpty());
        QVERIFY(QFileInfo(folder_target).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("source.png"), QStringLiteral("ziel.png")}));
    }

    void failed_uploads_are_kept()
    {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString unsent = QDir(data_dir()).filePath(QStringLiteral("unsent"));
        QDir(unsent).removeRecursively();
        QCOMPARE(newest_unsent(), QString());

        // The file is closed when the lambda returns, so the content is written out before the
        // path is used. keep_unsent() moves the file away, which frees the name Aufnahme.png for
        // the next call.
        const auto capture = [](const QByteArray &content) {
            const QString path = create_temp_screenshot_file(QStringLiteral("Aufnahme.png"));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(content);
            return path;
        };
        const QString first = capture("EINS");
        const QString kept = keep_unsent(first);
        QCOMPARE(kept, QDir(unsent).filePath(QStringLiteral("Aufnahme.png")));
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(read_file(kept), QByteArray("EINS"));
        QVERIFY(is_unsent(kept));
        QVERIFY(!is_unsent(first));
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(unsent).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        // The same name again: beside it.
        const QString second = keep_unsent(capture("ZWEI"));
        QCOMPARE(second, QDir(unsent).filePath(QStringLiteral("Aufnahme-2.png")));
        QFile f(second);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Both files were made within moments of each other. A time one minute ahead leaves no
        // doubt about which one is the newest.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        QCOMPARE(newest_unsent(), second);
        QCOMPARE(keep_unsent(runtime.filePath(QStringLiteral("gibt-es-nicht.png"))), QString());

        // Older than seven days, or beyond fifty: the oldest go first.
        QDir().mkpath(unsent);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 55; ++i) {
            QFile old(QDir(unsent).filePath(QStringLiteral("alt%1.png").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("x");
            // Written out before the time is set, otherwise closing the file would write the
            // buffer afterwards and move the time to now.
            old.flush();
            // alt00 is the oldest, ten days back; alt01.. within the week.
            const QDateTime when = i == 0 ? now.addDays(-10) : now.addSecs(-3600 * 24 * 6 + i * 60);
            // alt01 is six days less one minute old, alt54 six days less 54 minutes. Higher
            // numbers are newer, and alt00 alone passes the seven days.
            QVERIFY(old.setFileTime(when, QFileDevice::FileModificationTime));
        }
        prune_unsent(now);
        const QStringList left = QDir(unsent).entryList(QDir::Files);
        QCOMPARE(left.size(), UNSENT_MAX_FILES);
        QVERIFY(!left.contains(QStringLiteral("alt00.png")));
        // 57 files: alt00 too old, then the six oldest of the rest to get down to fifty.
        for (int i = 1; i <= 6; ++i)
            QVERIFY2(!left.contains(QStringLiteral("alt%1.png").arg(i, 2, 10, QLatin1Char('0'))),
                qPrintable(QString::number(i)));
        // The oldest file that stays: 57 less alt00 less alt01 to alt06 is exactly 50, so removing
        // one more would already be wrong.
        QVERIFY(left.contains(QStringLiteral("alt07.png")));
        QVERIFY(left.contains(QStringLiteral("Aufnahme.png")));
        QVERIFY(left.contains(QStringLiteral("Aufnahme-2.png")));
        QDir(unsent).removeRecursively();
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void warning_once_per_distinct_list()
    {
        QTemporaryDir dir;
        Config config(std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat));
        QList<QStringList> shown;
        const auto show = [&](const QStringList &missing) { shown << missing; };
        const QStringList two = {QStringLiteral("A"), QStringLiteral("B")};
        // The first list is the one warned about. The second comes back to the caller, here from
        // the same call that also shows the warning.
        QCOMPARE(warn_about_missing_programs(config, {two, {QStringLiteral("Eigene Aufnahme")}}, show),
            QStringList({QStringLiteral("Eigene Aufnahme")}));
        warn_about_missing_programs(config, {two, {}}, show);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(config.get(QStringLiteral("missing_deps_warned")).toString(), QStringLiteral("A; B"));
        // The same names in another order count as a new list, because the stored text is the
        // joined list: "B; A" is not "A; B".
        warn_about_missing_programs(config, {{QStringLiteral("B"), QStringLiteral("A")}, {}}, show);
        QCOMPARE(shown.size(), 2);
        // An empty list shows nothing and keeps the stored text.
        warn_about_missing_programs(config, {{}, {}}, show);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(config.get(QStringLiteral("missing_deps_warned")).toString(), QStringLiteral("B; A"));
        // The line break in the searched text pins the end of the log line, so it shows that
        // "Eigene Aufnahme" is not logged among the missing programs.
        QVERIFY(read_file(log_path()).contains(" - WARNING - Fehlende Programme: A, B\n"));
    }

    void warning_details_list_the_items_then_the_help()
    {
        QCOMPARE(DependencyChecker::warning_details({QStringLiteral("A"), QStringLiteral("B")}),
            QStringLiteral("• A\n• B\n\nInstallation (Ubuntu/Debian):\n"
                           "sudo apt install libnotify-bin xclip wl-clipboard\n"
                           "Texterkennung (optional): sudo apt install tesseract-ocr tesseract-ocr-deu\n\n"
                           "Unter Wayland: KWin oder das Screenshot-Portal."));
    }

private:
    // One directory for the whole run. XDG_CONFIG_HOME points into it, so it has to live as long
    // as the test object.
    QTemporaryDir home_;
};

QTEST_GUILESS_MAIN(SavingTest)
#include "test_saving.moc"
