// Local copies under the file-name pattern, the temporary capture files and the one-time
// warning about missing programs.
#include "core/config.h"
#include "core/logger.h"
#include "core/paths.h"
#include "shell/dependency_checker.h"
#include "shell/screenshot_files.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pictrove;

namespace {

QString make_source(const QString &dir, const QByteArray &content = "PNGDATA")
{
    const QString path = QDir(dir).filePath(QStringLiteral("source.png"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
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
        QFile::remove(log_path());
        setup_logging();
    }

    void copy_keeps_content_mode_and_time()
    {
        QTemporaryDir dir;
        const QString source = make_source(dir.path());
        QTemporaryDir folder;
        const QString target =
            ScreenshotFileManager::save_screenshot(source, folder.path(), QStringLiteral("<yyyy>/<MM>/shot.png"));
        const QString year = QString::number(QDate::currentDate().year());
        QCOMPARE(target,
            folder.filePath(year + QStringLiteral("/") + QDate::currentDate().toString(QStringLiteral("MM")) +
                QStringLiteral("/shot.png")));
        QCOMPARE(read_file(target), QByteArray("PNGDATA"));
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
        QVERIFY(target.endsWith(QStringLiteral("-Screenshot")));
        QVERIFY(QFileInfo::exists(target));
    }

    void missing_folder_is_an_invalid_folder()
    {
        QTemporaryDir dir;
        const QString gone = dir.filePath(QStringLiteral("deleted"));
        try {
            ScreenshotFileManager::save_screenshot(make_source(dir.path()), gone, QStringLiteral("x.png"));
            QFAIL("no error");
        } catch (const InvalidSaveDirError &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid save directory: ") + gone);
        }
        QVERIFY(read_file(log_path()).contains(QByteArray(" - WARNING - Invalid save directory: ") + gone.toUtf8()));
        QVERIFY(!QFileInfo::exists(gone));
    }

    void failed_copy_is_a_file_error()
    {
        QTemporaryDir dir;
        QTemporaryDir folder;
        try {
            ScreenshotFileManager::save_screenshot(
                dir.filePath(QStringLiteral("nothing.png")), folder.path(), QStringLiteral("x.png"));
            QFAIL("no error");
        } catch (const SaveFileError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Failed to save screenshot: ")));
        }
        QVERIFY(read_file(log_path()).contains(" - ERROR - Error saving screenshot: "));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void temporary_capture_files()
    {
        QTemporaryDir temp;
        qputenv("TMPDIR", temp.path().toUtf8());
        const QString a = create_temp_screenshot_file();
        const QString b = create_temp_screenshot_file();
        qunsetenv("TMPDIR");
        QVERIFY(a != b);
        static const QRegularExpression form(QStringLiteral("^tmp[a-z0-9_]{8}\\.png$"));
        for (const QString &path : {a, b}) {
            QCOMPARE(QFileInfo(path).absolutePath(), temp.path());
            QVERIFY2(form.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
            QCOMPARE(QFileInfo(path).size(), qint64(0));
            struct stat st { };
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        // A temporary folder that is gone gives no file, and none in the working folder either.
        QTemporaryDir cwd;
        const QString old_cwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        qputenv("TMPDIR", temp.filePath(QStringLiteral("gone")).toUtf8());
        QCOMPARE(create_temp_screenshot_file(), QString());
        qunsetenv("TMPDIR");
        QDir::setCurrent(old_cwd);
        QCOMPARE(QDir(cwd.path()).entryList(QDir::Files), QStringList());

        cleanup_temp_file(a);
        cleanup_temp_file(b);
        cleanup_temp_file(QString());
        cleanup_temp_file(temp.filePath(QStringLiteral("never-there.png")));
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files), QStringList());
    }

    void warning_once_per_distinct_list()
    {
        QTemporaryDir dir;
        Config config(std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat));
        QList<QStringList> shown;
        const auto show = [&](const QStringList &missing) { shown << missing; };
        const QStringList two = {QStringLiteral("A"), QStringLiteral("B")};
        QCOMPARE(warn_about_missing_programs(config, {two, {QStringLiteral("Eigene Aufnahme")}}, show),
            QStringList({QStringLiteral("Eigene Aufnahme")}));
        warn_about_missing_programs(config, {two, {}}, show);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(config.get(QStringLiteral("missing_deps_warned")).toString(), QStringLiteral("A; B"));
        warn_about_missing_programs(config, {{QStringLiteral("B"), QStringLiteral("A")}, {}}, show);
        QCOMPARE(shown.size(), 2);
        // An empty list shows nothing and keeps the stored text.
        warn_about_missing_programs(config, {{}, {}}, show);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(config.get(QStringLiteral("missing_deps_warned")).toString(), QStringLiteral("B; A"));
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
    QTemporaryDir home_;
};

QTEST_GUILESS_MAIN(SavingTest)
#include "test_saving.moc"
