// The Dolphin service menu: "edit" and "upload" for images, started with this build's command.
#include "platform/file_manager.h"

#include "capture/sources/sources.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/desktop_file.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace pictrove::platform {

namespace {

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

QString legacy_file()
{
    return QDir(FileManagerIntegration::service_menu_dir()).filePath(LEGACY_FILE_NAME);
}

}  // namespace

const QString FileManagerIntegration::LABEL = QStringLiteral("Dolphin (KDE)");
const QString FileManagerIntegration::RESTART_HINT =
    QStringLiteral("Erscheint beim nächsten Rechtsklick auf ein Bild, sonst Dolphin neu starten.");

bool FileManagerIntegration::is_available()
{
    // Holds on every Linux desktop: the menu is just a file in the user's data folder, and whether
    // Dolphin is installed is not looked up.
    return true;
}

QString FileManagerIntegration::service_menu_dir()
{
    // With the data folder at ~/.local/share this gives ~/.local/share/kio/servicemenus, where KDE
    // looks for a user's own service menus.
    return QDir(xdg_data_home()).filePath(QStringLiteral("kio/servicemenus"));
}

QString FileManagerIntegration::service_menu_file()
{
    return QDir(service_menu_dir()).filePath(DESKTOP_FILE_NAME);
}

// Picks the command that still works after this process has ended. Inside a Flatpak that is
// "flatpak run" with the app's id, for an AppImage the image file itself, since the executable
// inside it lies on a mount path that changes from run to run, and otherwise the launch command.
// The result is already prepared for an Exec line, so callers append to it as it is.
QString FileManagerIntegration::get_executable_path()
{
    if (in_flatpak())
        return QStringLiteral("flatpak run --file-forwarding ") + exec_argument(qEnvironmentVariable("FLATPAK_ID"));
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!appimage.isEmpty())
        return exec_argument(appimage);
    const auto [program, arguments] = launch_command();
    return exec_command(QStringList {program} + arguments, true);
}

std::optional<QString> FileManagerIntegration::get_icon_path()
{
    // An icon next to the AppImage comes first, then the program's own. Each path is returned only
    // if the file exists; with nothing to return, service_menu uses the theme icon "camera-photo".
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!appimage.isEmpty()) {
        const QString beside = QFileInfo(appimage).absoluteDir().filePath(QStringLiteral("icons/pictrove.ico"));
        if (QFileInfo::exists(beside))
            return beside;
    }
    const QString own = icon_path();
    if (QFileInfo::exists(own))
        return own;
    return std::nullopt;
}

QString FileManagerIntegration::file_arguments()
{
    // Flatpak's file forwarding hands the selected files over between the markers.
    return in_flatpak() ? QStringLiteral("@@ %F @@") : QStringLiteral("%F");
}

QString FileManagerIntegration::service_menu()
{
    // is_installed looks for this same command followed by " upload" and for the action name
    // EditWithPictrove, so a change to either text here has to be made there as well.
    const QString command = get_executable_path();
    const std::optional<QString> icon = get_icon_path();
    const QString icon_line = QStringLiteral("Icon=") + (icon ? entry_value(*icon) : QStringLiteral("camera-photo"));
    const QString files = file_arguments();
    return entry_text({
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Service"),
        QStringLiteral("ServiceTypes=KonqPopupMenu/Plugin"),
        QStringLiteral("MimeType=") + IMAGE_MIME_TYPES,
        QStringLiteral("Actions=EditWithPictrove;UploadToOmbrelo;"),
        QStringLiteral("X-KDE-StartupNotify=false"),
        QString(),
        QStringLiteral("[Desktop Action EditWithPictrove]"),
        QStringLiteral("Name=Edit with Pictrove"),
        QStringLiteral("Name[de]=Mit Pictrove bearbeiten"),
        icon_line,
        QStringLiteral("Exec=") + command + QStringLiteral(" edit ") + files,
        QString(),
        QStringLiteral("[Desktop Action UploadToOmbrelo]"),
        QStringLiteral("Name=Upload to Ombrelo"),
        QStringLiteral("Name[de]=Zu Ombrelo hochladen"),
        icon_line,
        QStringLiteral("Exec=") + command + QStringLiteral(" upload ") + files,
    });
}

// Compares the file with the current command instead of only checking that it exists. After an
// AppImage has moved from /a to /b, the menu still names /a and counts as not installed; a menu
// without the edit action does so too.
bool FileManagerIntegration::is_installed()
{
    try {
        const std::optional<QByteArray> data = read_file(service_menu_file());
        if (!data)
            return false;
        const QString text = QString::fromUtf8(*data);
        // The upload action of exactly this build, and the edit action beside it.
        return text.contains(QStringLiteral("Exec=") + get_executable_path() + QStringLiteral(" upload")) &&
            text.contains(QStringLiteral("EditWithPictrove"));
    } catch (const std::exception &) {
        // A menu file that cannot be read counts as not installed, so the caller gets an answer
        // and no exception.
        return false;
    }
}

std::pair<bool, QString> FileManagerIntegration::install()
{
    // The steps run in order and the first exception ends them; its text goes to the log and, with
    // false, to the caller.
    try {
        const QString path = service_menu_file();
        // The returned flag is ignored on purpose: an unchanged file is as good as a new one, and
        // the mode below is set in both cases.
        write_file(path, service_menu().toUtf8());
        // Dolphin runs service menus only from executable files.
        set_mode(path, MODE_0755);
        // Removed only after the new menu is in place, so that an exception further up leaves the
        // legacy one usable. If both stayed, the two files could offer their actions side by side.
        remove_file(legacy_file());
        logger().info(QStringLiteral("Dolphin-Kontextmenü installiert: ") + path);
        return {true, QStringLiteral("Kontextmenü erfolgreich installiert")};
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        logger().error(QStringLiteral("Fehler beim Installieren des Kontextmenüs: ") + error);
        return {false, QStringLiteral("Fehler: ") + error};
    }
}

// Having nothing to remove is a success too; only the message differs. An exception at the first
// file ends the loop before the legacy file is tried.
std::pair<bool, QString> FileManagerIntegration::uninstall()
{
    try {
        bool removed = false;
        for (const QString &path : {service_menu_file(), legacy_file()}) {
            // remove_file tells whether there was something to remove, so only real removals are
            // logged and counted.
            if (remove_file(path)) {
                logger().info(QStringLiteral("Dolphin-Kontextmenü deinstalliert: ") + path);
                removed = true;
            }
        }
        return {true,
            removed ? QStringLiteral("Kontextmenü erfolgreich deinstalliert")
                    : QStringLiteral("Kontextmenü war nicht installiert")};
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        logger().error(QStringLiteral("Fehler beim Deinstallieren des Kontextmenüs: ") + error);
        return {false, QStringLiteral("Fehler: ") + error};
    }
}

void FileManagerIntegration::refresh()
{
    // Writes the menu whether or not one was there before, with the current command and icon. The
    // result is dropped, as install() has already logged any failure.
    install();
}

}  // namespace pictrove::platform
