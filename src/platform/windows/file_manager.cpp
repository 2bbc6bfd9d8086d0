// Explorer: "Mit Pictrove hochladen" and "Mit Pictrove bearbeiten" on every image, and a shortcut
// in "Senden an" made by PowerShell from environment variables.
#include "platform/file_manager.h"
#include "platform/windows/registry.h"
#include "platform/windows_commands.h"

#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <exception>

namespace pictrove::platform {

namespace {

// The time-out message in install_sendto spells this out as 20 s, so the two must change together.
constexpr int SENDTO_TIMEOUT_MS = 20000;
const QString SENDTO_FAILED = QStringLiteral("Verknüpfung konnte nicht angelegt werden: ");

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

// Worked out anew from APPDATA on each call, so installing, checking and removing agree on one
// path. is_available is false when the variable is empty, as the path would then begin at
// \Microsoft.
QString sendto_link()
{
    return sendto_link_path(qEnvironmentVariable("APPDATA"));
}

// delete_verb_key ignores failures, so keys that are already gone do not disturb an install or
// uninstall.
void delete_legacy_keys()
{
    for (const QString &key : LEGACY_KEYS)
        registry::delete_verb_key(key);
}

}  // namespace

const QString FileManagerIntegration::LABEL = QStringLiteral("Explorer (Rechtsklick und \"Senden an\")");
const QString FileManagerIntegration::RESTART_HINT;

bool FileManagerIntegration::is_available()
{
    return !qEnvironmentVariableIsEmpty("APPDATA");
}

bool FileManagerIntegration::menu_installed()
{
    // The command subkey is written after the verb's other values, so a verb key left by an
    // install that failed before that point does not count.
    return registry::key_exists(MENU_KEY + QStringLiteral("\\command"));
}

bool FileManagerIntegration::is_installed()
{
    // Either part is enough, because install also succeeds when only the menu could be made.
    return menu_installed() || QFileInfo::exists(sendto_link());
}

std::pair<bool, QString> FileManagerIntegration::install_menu()
{
    // The first failing write ends the sequence and leaves the earlier values in place; a later
    // run overwrites them under the same names.
    try {
        const auto launch = launch_command();
        const QString icon = menu_icon(PACKAGED, executable_path(), icon_path());
        registry::set_string(MENU_KEY, QStringLiteral("MUIVerb"), MENU_TEXT);
        registry::set_string(MENU_KEY, QStringLiteral("Icon"), icon);
        // Explorer drops a plain command verb from the menu when more than 15 files are selected;
        // the Player model raises that limit.
        registry::set_string(MENU_KEY, QStringLiteral("MultiSelectModel"), QStringLiteral("Player"));
        // The empty name addresses the key's default value, which is where Explorer looks for a
        // verb's command line.
        registry::set_string(
            MENU_KEY + QStringLiteral("\\command"), {}, menu_command(launch, QStringLiteral("upload")));
        registry::set_string(MENU_KEY_EDIT, QStringLiteral("MUIVerb"), MENU_TEXT_EDIT);
        registry::set_string(MENU_KEY_EDIT, QStringLiteral("Icon"), icon);
        registry::set_string(
            MENU_KEY_EDIT + QStringLiteral("\\command"), {}, menu_command(launch, QStringLiteral("edit")));
    } catch (const std::exception &e) {
        return {
            false, QStringLiteral("Rechtsklick-Eintrag konnte nicht angelegt werden: ") + QString::fromUtf8(e.what())};
    }
    // Reached only once both new verbs are complete, so a failed install leaves the old keys
    // alone.
    delete_legacy_keys();
    return {true, QString()};
}

void FileManagerIntegration::uninstall_menu()
{
    registry::delete_verb_key(MENU_KEY);
    registry::delete_verb_key(MENU_KEY_EDIT);
}

std::pair<bool, QString> FileManagerIntegration::install_sendto()
{
    const QString link = sendto_link();
    const QProcessEnvironment env = sendto_environment(clean_subprocess_env(), link, launch_command(), icon_path());
    // Searches with the environment the child will get. If nothing is found, the bare name is
    // still tried, and a failed start is then reported through result.started.
    QString powershell = find_program(QStringLiteral("powershell"), env);
    if (powershell.isEmpty())
        powershell = QStringLiteral("powershell");
    // A program without a console starts its console children without a window.
    const ProcessResult result = run_program(powershell,
        {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"), SENDTO_SCRIPT},
        SENDTO_TIMEOUT_MS, env);
    if (!result.started)
        return {false, SENDTO_FAILED + result.error};
    if (result.timed_out)
        return {false, SENDTO_FAILED + QStringLiteral("Zeitüberschreitung nach 20 s")};
    // An exit code of 0 alone is not taken as proof: the shortcut must also exist. The reason
    // comes from the child's error output, which is in the local 8-bit encoding and may be empty.
    if (result.crashed || result.exit_code != 0 || !QFileInfo::exists(link))
        return {false, SENDTO_FAILED + QString::fromLocal8Bit(result.err).trimmed()};
    return {true, QString()};
}

std::pair<bool, QString> FileManagerIntegration::install()
{
    const auto menu = install_menu();
    // The menu is the required part: without it the shortcut is not attempted. A failed shortcut
    // is only logged, and the message then leaves out the Send To remark.
    if (!menu.first)
        return menu;
    const auto sendto = install_sendto();
    if (!sendto.first)
        logger().warning(sendto.second);
    return {true, explorer_install_message(sendto.first)};
}

std::pair<bool, QString> FileManagerIntegration::uninstall()
{
    // The registry part goes first, so the verbs are taken out even if the shortcut cannot be
    // deleted and the result is false. A missing shortcut counts as removed.
    uninstall_menu();
    delete_legacy_keys();
    const QString link = sendto_link();
    if (QFileInfo::exists(link)) {
        QFile file(link);
        if (!file.remove())
            return {false, QStringLiteral("Verknüpfung konnte nicht entfernt werden: ") + file.errorString()};
    }
    return {true, QStringLiteral("Rechtsklick-Eintrag und \"Senden an\" entfernt.")};
}

void FileManagerIntegration::refresh()
{
    // The shortcut needs PowerShell and is not touched at start.
    const auto menu = install_menu();
    // There is no result to return, so a failure shows only in the log.
    if (!menu.first)
        logger().warning(menu.second);
}

}  // namespace pictrove::platform
