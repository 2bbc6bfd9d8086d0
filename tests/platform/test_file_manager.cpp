// The Dolphin service menu: its exact lines, the command of each build kind (quoted whenever a
// character needs it), the icon, is_installed, install and uninstall with their messages, the
// legacy entry and the XDG data folder.
#include "core/paths.h"
#include "desktop_support.h"
#include "platform/desktop_file.h"
#include "platform/file_manager.h"
#include "platform_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pictrove;
using namespace pictrove::platform;
using pictrove::testing::DesktopSandbox;

namespace {

// KDE's service menus are a type of entry the freedesktop validator does not know.
const QStringList SERVICE_TYPE_COMPLAINTS = {
    QStringLiteral("error: required key \"Name\" in group \"Desktop Entry\" is not present"),
    QStringLiteral("error: key \"MimeType\" is present in group \"Desktop Entry\", but the type is \"Service\" while "
                   "this key is only valid for type \"Application\""),
    QStringLiteral("error: key \"Actions\" is present in group \"Desktop Entry\", but the type is \"Service\" while "
                   "this key is only valid for type \"Application\""),
};

// Builds the whole expected file, so a comparison also catches a moved or additional line.
// `command` must arrive already quoted and `icon_line` with its "Icon=" key, because both go in as
// they are, once per action. With command `p` and files `%F` the actions get "Exec=p edit %F" and
// "Exec=p upload %F".
QString menu_for(const QString &command, const QString &icon_line, const QString &files)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "ServiceTypes=KonqPopupMenu/Plugin\n"
                          "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;\n"
                          "Actions=EditWithPictrove;UploadToOmbrelo;\n"
                          "X-KDE-StartupNotify=false\n"
                          "\n"
                          "[Desktop Action EditWithPictrove]\n"
                          "Name=Edit with Pictrove\n"
                          "Name[de]=Mit Pictrove bearbeiten\n"
                          "%2\n"
                          "Exec=%1 edit %3\n"
                          "\n"
                          "[Desktop Action UploadToOmbrelo]\n"
                          "Name=Upload to Ombrelo\n"
                          "Name[de]=Zu Ombrelo hochladen\n"
                          "%2\n"
                          "Exec=%1 upload %3\n")
        .arg(command, icon_line, files);
}

// Gives the permission bits alone: the mask 07777 drops the file type that st_mode also holds, so
// a regular file's 0100755 becomes 0755. A file that cannot be examined gives 0, which fails a
// comparison with 0755.
mode_t mode_of(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Holds only while no icons/pictrove.ico lies beside the AppImage, since icon_path() is the
// fallback that get_icon_path() then gives.
QString own_icon_line()
{
    return QStringLiteral("Icon=") + entry_value(icon_path());
}

}  // namespace

// Every test function, and every row of a data-driven one, starts with a new DesktopSandbox, so
// entries and environment variables set by one are not meant to reach the next. The tests go
// through the static functions of FileManagerIntegration, which find their file and command from
// the environment; changing a variable in `box_->env` is therefore how a test switches the build
// kind or the data folder.
class FileManagerTest : public QObject {
    Q_OBJECT

private slots:
    void init() { box_ = std::make_unique<DesktopSandbox>(); }
    // Destroys the sandbox before the next init() builds one. Left to the assignment in init(),
    // the new sandbox would be constructed first and the old one destroyed after it.
    void cleanup() { box_.reset(); }

    void members()
    {
        QVERIFY(FileManagerIntegration::is_available());
        QCOMPARE(FileManagerIntegration::LABEL, QStringLiteral("Dolphin (KDE)"));
        QCOMPARE(FileManagerIntegration::service_menu_file(),
            box_->path(QStringLiteral("data/kio/servicemenus/pictrove-upload.desktop")));
        // The sandbox's data folder lies outside home/.local/share, so the two expected paths
        // differ and the fallback to HOME can be told from the variable.
        box_->env.unset("XDG_DATA_HOME");
        QCOMPARE(FileManagerIntegration::service_menu_file(),
            box_->path(QStringLiteral("home/.local/share/kio/servicemenus/pictrove-upload.desktop")));
    }

    void install_and_uninstall()
    {
        QVERIFY(!FileManagerIntegration::is_installed());
        const QString file = FileManagerIntegration::service_menu_file();
        const QString legacy = QDir(FileManagerIntegration::service_menu_dir()).filePath(LEGACY_FILE_NAME);
        // The legacy file is planted before installing, so that its absence afterwards shows that
        // install() removed it.
        QVERIFY(write_file(legacy, "[Desktop Entry]\n"));

        const auto [ok, message] = FileManagerIntegration::install();
        QVERIFY(ok);
        QCOMPARE(message, QStringLiteral("Kontextmenü erfolgreich installiert"));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Dolphin-Kontextmenü installiert: ") + file));
        // A file that cannot be read counts as empty text and fails the comparison. The quotes
        // stand around the launch command whatever it contains, unlike an AppImage path, which
        // gets them only when a character calls for them.
        QCOMPARE(QString::fromUtf8(read_file(file).value_or(QByteArray())),
            menu_for(
                QLatin1Char('"') + launch_command().first + QLatin1Char('"'), own_icon_line(), QStringLiteral("%F")));
        QCOMPARE(mode_of(file), mode_t(0755));
        QVERIFY(!QFileInfo::exists(legacy));
        QVERIFY(FileManagerIntegration::is_installed());

        // Installing again leaves the text alone but still makes the file executable.
        const QDateTime old(QDate(2020, 1, 2), QTime(3, 4, 5));
        {
            QFile f(file);
            // ReadWrite keeps the contents, where WriteOnly alone would empty the file. It has to
            // be open for setFileTime to work.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // Taking the execute bits away changes the mode but not the modification time. If
        // refresh() wrote the file again, the time would jump from 2020 to now; if it did nothing,
        // the mode would stay 0644. The two checks after it rule out both.
        set_mode(file, MODE_0644);
        FileManagerIntegration::refresh();
        QCOMPARE(QFileInfo(file).lastModified(), old);
        QCOMPARE(mode_of(file), mode_t(0755));

        // Uninstalling removes it and the legacy entry, each logged.
        QVERIFY(write_file(legacy, "[Desktop Entry]\n"));
        QCOMPARE(FileManagerIntegration::uninstall(),
            std::make_pair(true, QStringLiteral("Kontextmenü erfolgreich deinstalliert")));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Dolphin-Kontextmenü deinstalliert: ") + file));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Dolphin-Kontextmenü deinstalliert: ") + legacy));
        QVERIFY(!QFileInfo::exists(file) && !QFileInfo::exists(legacy));
        QVERIFY(!FileManagerIntegration::is_installed());
        // Nothing left to remove still counts as success; only the message differs.
        QCOMPARE(FileManagerIntegration::uninstall(),
            std::make_pair(true, QStringLiteral("Kontextmenü war nicht installiert")));
    }

    // Each row pairs the raw APPIMAGE value with the word expected after "Exec=". Only the first
    // path has no character that needs quoting and stays bare.
    void appimage_command_is_quoted_when_it_must_be_data()
    {
        QTest::addColumn<QString>("appimage");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "/home/u/Apps/Pictrove.AppImage"
                               << "/home/u/Apps/Pictrove.AppImage";
        QTest::newRow("blank") << "/home/u/My Apps/Pictrove.AppImage"
                               << "\"/home/u/My Apps/Pictrove.AppImage\"";
        QTest::newRow("second download") << "/home/u/Pictrove(1).AppImage"
                                         << "\"/home/u/Pictrove(1).AppImage\"";
        QTest::newRow("ampersand") << "/home/u/A&B/P.AppImage"
                                   << "\"/home/u/A&B/P.AppImage\"";
        // The C++ literal stands for two backslashes before the dollar sign in the file. Reading
        // the entry's string value turns `\\$` into `\$`, and the quoting rules of Exec then turn
        // that into a plain `$`.
        QTest::newRow("dollar") << "/home/u/$P.AppImage"
                                << "\"/home/u/\\\\$P.AppImage\"";
        // The apostrophe makes the quotes necessary, but inside double quotes it needs no
        // backslash.
        QTest::newRow("apostrophe") << "/home/u/it's/P.AppImage"
                                    << "\"/home/u/it's/P.AppImage\"";
    }
    void appimage_command_is_quoted_when_it_must_be()
    {
        QFETCH(QString, appimage);
        QFETCH(QString, command);
        box_->env.set("APPIMAGE", appimage);
        QCOMPARE(FileManagerIntegration::get_executable_path(), command);
        QVERIFY(FileManagerIntegration::install().first);
        const QString text = QString::fromUtf8(read_file(FileManagerIntegration::service_menu_file()).value_or(""));
        // The line breaks at both ends tie the match to one whole line, so a stray quote or
        // further argument around the command fails it.
        QVERIFY2(text.contains(QStringLiteral("\nExec=") + command + QStringLiteral(" upload %F\n")), qPrintable(text));
        QVERIFY(FileManagerIntegration::is_installed());
        // Comes after the checks of the text, which therefore run before the validator is needed.
        PICTROVE_NEED_PROGRAM("desktop-file-validate");
        QCOMPARE(
            pictrove::testing::validation_errors(FileManagerIntegration::service_menu_file(), SERVICE_TYPE_COMPLAINTS),
            QStringList());
    }

    void icon_beside_the_appimage()
    {
        // Only the path is set; no AppImage is created there. The first lookup finds no icon
        // beside it and falls back to icon_path(), the second finds the file written in between.
        const QString appimage = box_->path(QStringLiteral("Apps/Pictrove.AppImage"));
        box_->env.set("APPIMAGE", appimage);
        QCOMPARE(FileManagerIntegration::get_icon_path(), std::optional<QString>(icon_path()));
        const QString beside = box_->path(QStringLiteral("Apps/icons/pictrove.ico"));
        QVERIFY(write_file(beside, "ico"));
        QCOMPARE(FileManagerIntegration::get_icon_path(), std::optional<QString>(beside));
        QVERIFY(
            FileManagerIntegration::service_menu().contains(QStringLiteral("\nIcon=") + beside + QLatin1Char('\n')));
    }

    void each_build_kind_sees_only_its_own_entry()
    {
        // Written by the AppImage build.
        box_->env.set("APPIMAGE", QByteArray("/home/u/Pictrove.AppImage"));
        // All build kinds share one service menu file. The steps below leave it in place and
        // change only the environment, so is_installed() must judge by the command in it and not
        // by its existence.
        QVERIFY(FileManagerIntegration::install().first);
        QVERIFY(FileManagerIntegration::is_installed());
        // The development build does not count it as its own.
        box_->env.unset("APPIMAGE");
        QVERIFY(!FileManagerIntegration::is_installed());
        // Nor does the Flatpak, whose install replaces it with file forwarding.
        box_->env.set("FLATPAK_ID", QByteArray("com.ombrelo.Pictrove"));
        QVERIFY(!FileManagerIntegration::is_installed());
        QVERIFY(FileManagerIntegration::install().first);
        QVERIFY(FileManagerIntegration::is_installed());
        // With file forwarding, Flatpak makes the files named between the two `@@` marks available
        // inside the sandbox, so the marks must enclose `%F`.
        QCOMPARE(QString::fromUtf8(read_file(FileManagerIntegration::service_menu_file()).value_or("")),
            menu_for(QStringLiteral("flatpak run --file-forwarding com.ombrelo.Pictrove"), own_icon_line(),
                QStringLiteral("@@ %F @@")));
        PICTROVE_NEED_PROGRAM("desktop-file-validate");
        QCOMPARE(
            pictrove::testing::validation_errors(FileManagerIntegration::service_menu_file(), SERVICE_TYPE_COMPLAINTS),
            QStringList());
    }

    void older_or_unreadable_entries_are_not_installed()
    {
        const QString file = FileManagerIntegration::service_menu_file();
        const QString exec = FileManagerIntegration::get_executable_path();
        // An entry from before the edit action.
        QVERIFY(write_file(file,
            ("[Desktop Entry]\nActions=UploadToOmbrelo;\n\n[Desktop Action UploadToOmbrelo]\nExec=" + exec +
                " upload %F\n")
                .toUtf8()));
        QVERIFY(!FileManagerIntegration::is_installed());
        // A folder where the file should be cannot be read.
        QVERIFY(remove_file(file));
        QVERIFY(QDir().mkpath(file));
        QVERIFY(!FileManagerIntegration::is_installed());
    }

    void failures_give_the_error()
    {
        // A folder is in the way of the file.
        const QString file = FileManagerIntegration::service_menu_file();
        // The inner folder keeps the obstacle from being empty, so even a removal that accepts
        // empty folders fails in uninstall().
        QVERIFY(QDir().mkpath(file + QStringLiteral("/x")));
        const auto [ok, message] = FileManagerIntegration::install();
        QVERIFY(!ok);
        QVERIFY2(message.startsWith(QStringLiteral("Fehler: ") + file), qPrintable(message));
        // "Fehler: " is 8 characters long, so mid(8) leaves the bare error, which the log carries
        // after its own prefix.
        QVERIFY(box_->log.has(QStringLiteral("ERROR - Fehler beim Installieren des Kontextmenüs: ") + message.mid(8)));
        const auto [removed, removal] = FileManagerIntegration::uninstall();
        QVERIFY(!removed);
        QVERIFY(
            box_->log.has(QStringLiteral("ERROR - Fehler beim Deinstallieren des Kontextmenüs: ") + removal.mid(8)));

        // A path that would add lines to the entry is refused.
        QVERIFY(QDir(file).removeRecursively());
        box_->env.set("APPIMAGE", QByteArray("/tmp/P.AppImage\n[Desktop Action X]\nExec=/bin/evil"));
        const auto [written, refusal] = FileManagerIntegration::install();
        QVERIFY(!written);
        QCOMPARE(refusal, QStringLiteral("Fehler: Pfad enthält Steuerzeichen und passt in keinen Desktop-Eintrag"));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!FileManagerIntegration::is_installed());
    }

private:
    // Empty outside a test: set by init(), released by cleanup().
    std::unique_ptr<DesktopSandbox> box_;
};

QTEST_GUILESS_MAIN(FileManagerTest)
#include "test_file_manager.moc"
