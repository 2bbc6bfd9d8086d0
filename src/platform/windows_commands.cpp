/*
 * Builds the command lines, icon references, paths and messages of the Explorer and autostart
 * entries. Nothing here touches the registry or starts a process; the results depend on the
 * arguments, except where the running program's launch command is looked up. Registry commands are
 * one string with the program in front, while the shortcut gets program and arguments separately
 * through environment variables.
 */
#include "platform/windows_commands.h"

#include "core/paths.h"

#include <QDir>

namespace pictrove::platform {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Backslashes whatever system this runs on.
QString native(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Each argument is quoted whether or not it contains a blank; an empty list gives an empty string.
QString quoted_arguments(const QStringList &arguments)
{
    QStringList parts;
    for (const QString &argument : arguments)
        parts << quoted(argument);
    return parts.join(QLatin1Char(' '));
}

}  // namespace

// CreateShortcut only prepares the object in memory; the file appears with Save, so all properties
// must be set before it.
const QString SENDTO_SCRIPT = QStringLiteral("$shell = New-Object -ComObject WScript.Shell; "
                                             "$link = $shell.CreateShortcut($env:PICTROVE_LINK); "
                                             "$link.TargetPath = $env:PICTROVE_TARGET; "
                                             "$link.Arguments = $env:PICTROVE_ARGS; "
                                             "$link.IconLocation = $env:PICTROVE_ICON; "
                                             "$link.Description = 'Mit Pictrove Desktop hochladen'; "
                                             "$link.Save()");

QString quoted_command(const std::pair<QString, QStringList> &launch, const QStringList &extra)
{
    // Only the program's slashes are turned: C:/Apps/p.exe with the extra argument upload gives
    // "C:\Apps\p.exe" "upload", while a slash in an argument stays.
    return quoted_arguments(QStringList {native(launch.first)} + launch.second + extra);
}

QString quoted_command(const QStringList &extra)
{
    return quoted_command(launch_command(), extra);
}

QString menu_command(const std::pair<QString, QStringList> &launch, const QString &verb)
{
    // Explorer puts the selected file's path in place of %1; the quotes keep a path with blanks
    // together as one argument.
    return quoted_command(launch, {verb}) + QStringLiteral(" \"%1\"");
}

QString menu_icon(bool packaged, const QString &executable, const QString &icon_file)
{
    // The 0 after the comma is the index of the icon inside the executable; an icon file needs no
    // index.
    return packaged ? quoted(native(executable)) + QStringLiteral(",0") : native(icon_file);
}

QString sendto_link_path(const QString &appdata)
{
    // cleanPath works with forward slashes, so the change to backslashes has to come last.
    return native(QDir::cleanPath(appdata + QStringLiteral("/Microsoft/Windows/SendTo/Pictrove Desktop.lnk")));
}

QProcessEnvironment sendto_environment(const QProcessEnvironment &base, const QString &link,
    const std::pair<QString, QStringList> &launch, const QString &icon_file)
{
    // Works on a copy: the caller's environment stays as it is, and variables of the same names
    // are replaced in the copy.
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("PICTROVE_LINK"), link);
    // Unquoted, unlike in a registry command, because a shortcut's target is a field of its own
    // that holds only the path.
    env.insert(QStringLiteral("PICTROVE_TARGET"), native(launch.first));
    env.insert(
        QStringLiteral("PICTROVE_ARGS"), quoted_arguments(launch.second + QStringList {QStringLiteral("upload")}));
    env.insert(QStringLiteral("PICTROVE_ICON"), native(icon_file));
    return env;
}

QString explorer_install_message(bool sendto_made)
{
    // Each variant of the remark brings its own full stop, so the Windows 11 sentence can follow
    // either.
    return QStringLiteral("Eingerichtet: Rechtsklick auf ein Bild > Mit Pictrove hochladen / Mit Pictrove bearbeiten") +
        (sendto_made ? QStringLiteral(" (auch unter \"Senden an\").") : QStringLiteral(".")) +
        QStringLiteral(" Unter Windows 11 steht der Eintrag im neuen Menü unter \"Weitere Optionen anzeigen\".");
}

}  // namespace pictrove::platform
