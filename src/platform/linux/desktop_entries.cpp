/*
 * Writes the desktop entries that the program needs outside a Flatpak: one that gives KWin's
 * permission to the packaged build on KDE, and one for an AppImage. ensure_desktop_entry decides
 * from the setup and the environment which of them apply, installs the icon first because both
 * entries carry its path, then writes the entries and has KDE's application cache rebuilt if at
 * least one was written. Exceptions while writing an entry or the icon are logged and not passed
 * on, so a failure in one step does not stop the next.
 */
#include "platform/linux/desktop_entries.h"

#include "capture/sources/kwin_screenshot.h"
#include "capture/sources/sources.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/process.h"
#include "platform/desktop_file.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace pictrove::platform {

namespace {

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

// KWin's permission entry is for the packaged build on KDE.
bool wants_kwin_entry(const DesktopSetup &setup)
{
    // XDG_CURRENT_DESKTOP may be a colon-separated list, so "ubuntu:KDE" has to match too. The
    // check for a non-empty executable also covers the dereference in ensure_desktop_entry.
    return setup.packaged && setup.executable && !setup.executable->isEmpty() &&
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().contains(QStringLiteral("KDE"));
}

// Writes KWin's permission entry; true when it was written.
bool ensure_kwin_entry(const QString &executable, const std::optional<QString> &icon)
{
    const QString path = QDir(applications_dir()).filePath(KWIN_ENTRY);
    try {
        // An AppImage's mount path, and with it the executable's, changes from run to run: the
        // text is compared at every start.
        return write_file(path, kwin::desktop_entry(executable, icon).toUtf8());
    } catch (const std::exception &e) {
        logger().warning(QStringLiteral("Freigabe fuer KWin nicht angelegt: ") + error_text(e));
        return false;
    }
}

// Writes the program's entry for an AppImage; true when it was written.
bool ensure_program_entry(const QString &appimage, const std::optional<QString> &icon)
{
    try {
        // An AppImage path that cannot stand in an entry throws here, before the file is touched,
        // and ends as a warning in the log.
        const QString text = program_entry(appimage, icon);
        const QString path = QDir(applications_dir()).filePath(APP_ID + QStringLiteral(".desktop"));
        // False from write_file is no error: nothing was written, so there is neither a log line
        // nor a reason to rebuild the cache.
        if (!write_file(path, text.toUtf8()))
            return false;
        logger().info(QStringLiteral("Desktop-Eintrag angelegt: ") + path);
        return true;
    } catch (const std::exception &e) {
        logger().warning(QStringLiteral("Desktop-Eintrag nicht angelegt: ") + error_text(e));
        return false;
    }
}

}  // namespace

DesktopSetup DesktopSetup::live()
{
    return {PACKAGED, kwin::running_executable(), icon_path(QStringLiteral("pictrove.svg")), rebuild_application_cache};
}

QString applications_dir()
{
    return QDir(xdg_data_home()).filePath(QStringLiteral("applications"));
}

QString program_entry(const QString &appimage, const std::optional<QString> &icon)
{
    // Built once, because the main entry and both actions start the same AppImage; the actions
    // only add their subcommand and %F, the desktop entry code for a list of files.
    const QString exec = exec_argument(appimage, true);
    return entry_text({
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + APP_NAME,
        QStringLiteral("GenericName=Screenshot-Uploader"),
        QStringLiteral("Comment=Bildschirmfotos aufnehmen und zu Ombrelo hochladen"),
        QStringLiteral("Exec=") + exec,
        QStringLiteral("Icon=") + entry_value(icon ? *icon : APP_ID),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Categories=Utility;Graphics;"),
        QStringLiteral("Keywords=screenshot;upload;ombrelo;pictrove;"),
        // The class Qt gives the windows on X11 is the application name (Wayland matches the
        // entry by its file name, the application id).
        QStringLiteral("StartupWMClass=") + APP_NAME,
        QStringLiteral("MimeType=") + IMAGE_MIME_TYPES,
        QStringLiteral("Actions=Edit;Upload;"),
        QString(),
        QStringLiteral("[Desktop Action Edit]"),
        QStringLiteral("Name=Edit with Pictrove"),
        QStringLiteral("Name[de]=Mit Pictrove bearbeiten"),
        QStringLiteral("Exec=") + exec + QStringLiteral(" edit %F"),
        QString(),
        QStringLiteral("[Desktop Action Upload]"),
        QStringLiteral("Name=Upload to Ombrelo"),
        QStringLiteral("Name[de]=Zu Ombrelo hochladen"),
        QStringLiteral("Exec=") + exec + QStringLiteral(" upload %F"),
    });
}

std::optional<QString> install_icon(const QString &source)
{
    const QString target =
        QDir(xdg_data_home())
            .filePath(QStringLiteral("icons/hicolor/scalable/apps/") + APP_ID + QStringLiteral(".svg"));
    try {
        // A source that yields no data leaves the target as it is, so an icon from an earlier
        // start stays in use.
        if (const std::optional<QByteArray> data = read_file(source))
            write_file(target, *data);
    } catch (const std::exception &e) {
        logger().warning(QStringLiteral("Symbol nicht abgelegt: ") + error_text(e));
    }
    // The answer depends on the file being there, not on this copy having worked. Without it the
    // entry falls back to APP_ID as the icon name.
    if (QFileInfo(target).isFile())
        return target;
    return std::nullopt;
}

void rebuild_application_cache()
{
    const QProcessEnvironment env = clean_subprocess_env();
    // The Plasma 6 builder is preferred. The first one found is the only one tried, even if it
    // fails to start; with neither installed nothing happens.
    for (const QString &name : {QStringLiteral("kbuildsycoca6"), QStringLiteral("kbuildsycoca5")}) {
        const QString program = find_program(name, env);
        if (program.isEmpty())
            continue;
        // Its outcome is not checked; a failed start ends the attempt.
        if (const auto error = spawn_detached(program, {}, env))
            logger().debug(name + QStringLiteral(" nicht gestartet: ") + *error);
        return;
    }
}

void ensure_desktop_entry(const DesktopSetup &setup)
{
    // A Flatpak brings its own entries.
    if (in_flatpak())
        return;
    // Settled before any file is written: when neither entry applies, the icon is not installed
    // either.
    const bool kwin_entry = wants_kwin_entry(setup);
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!kwin_entry && appimage.isEmpty())
        return;
    const std::optional<QString> icon = install_icon(setup.icon_source);
    // The executable is dereferenced only after kwin_entry, which requires it to be set.
    bool written = kwin_entry && ensure_kwin_entry(*setup.executable, icon);
    if (!appimage.isEmpty())
        written = ensure_program_entry(appimage, icon) || written;
    // Runs once even when both entries were written, and not at all on a start that changed
    // nothing. An empty function is allowed and skips the rebuild.
    if (written && setup.rebuild_cache)
        setup.rebuild_cache();
}

void ensure_desktop_entry()
{
    ensure_desktop_entry(DesktopSetup::live());
}

}  // namespace pictrove::platform
