// What the Windows side writes: the quoted launch command of the Run value and of Explorer's
// verbs, the verbs' icon, and the Send To shortcut's script and environment. Kept apart from the
// registry and PowerShell calls so that it is tested on every system.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

namespace pictrove::platform {

// The verbs under HKEY_CURRENT_USER, shown for every file type Windows counts as an image.
inline const QString MENU_KEY =
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Pictrove.Upload");
inline const QString MENU_TEXT = QStringLiteral("Mit Pictrove hochladen");
inline const QString MENU_KEY_EDIT =
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Pictrove.Edit");
inline const QString MENU_TEXT_EDIT = QStringLiteral("Mit Pictrove bearbeiten");
// Left by earlier versions; removed on install and uninstall.
inline const QStringList LEGACY_KEYS = {
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Pictrove.Settings"),
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Pictrove.Update"),
};

// The fixed PowerShell script that makes the Send To shortcut from PICTROVE_LINK,
// PICTROVE_TARGET, PICTROVE_ARGS and PICTROVE_ICON: no path is ever part of its text.
extern const QString SENDTO_SCRIPT;

// A launch command (program and arguments) and extra arguments, each in double quotes, joined
// by blanks; the program with the system's separators.
QString quoted_command(const std::pair<QString, QStringList> &launch, const QStringList &extra = {});
// The same for the running program.
QString quoted_command(const QStringList &extra = {});

// The command of a verb ("upload" or "edit"): the quoted command, a blank and "%1" in quotes.
QString menu_command(const std::pair<QString, QStringList> &launch, const QString &verb);

// The verbs' icon: the packaged executable's first icon, or the icon file of a development run.
QString menu_icon(bool packaged, const QString &executable, const QString &icon_file);

// "Pictrove Desktop.lnk" in the Send To folder under the APPDATA folder.
QString sendto_link_path(const QString &appdata);

// The environment of the PowerShell child that makes the shortcut: `base` and the four
// variables of SENDTO_SCRIPT.
QProcessEnvironment sendto_environment(const QProcessEnvironment &base, const QString &link,
    const std::pair<QString, QStringList> &launch, const QString &icon_file);

// The message after installing, with or without the Send To remark.
QString explorer_install_message(bool sendto_made);

}  // namespace pictrove::platform
