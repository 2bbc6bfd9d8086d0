// Images uploaded or edited straight from the file manager: a Dolphin service menu on Linux;
// Explorer's right-click verbs and a Send To shortcut on Windows. Every entry starts the program
// with "upload" or "edit" and the files. None of the operations throws.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace pictrove::platform {

// Linux: the service menu in the XDG data folder's kio/servicemenus, and the one the program's
// predecessor left (removed on install and uninstall).
inline const QString DESKTOP_FILE_NAME = QStringLiteral("pictrove-upload.desktop");
inline const QString LEGACY_FILE_NAME = QStringLiteral("ombrelo-upload.desktop");

class FileManagerIntegration {
public:
    // The settings dialog's section title after "Dateimanager: ".
    static const QString LABEL;
    // Added to the success message after an empty line, when not empty.
    static const QString RESTART_HINT;

    static bool is_available();
    // The entries of exactly this build are in place.
    static bool is_installed();
    // (success, message for the user).
    static std::pair<bool, QString> install();
    static std::pair<bool, QString> uninstall();
    // Rewrites the integration for the running build; failures are only logged.
    static void refresh();

    // Linux: the service menu's folder and file, the command of this build, its icon, the file
    // arguments and the service menu's text. get_executable_path and service_menu throw
    // DesktopFileError for a path that cannot stand in an entry.
    static QString service_menu_dir();
    static QString service_menu_file();
    static QString get_executable_path();
    static std::optional<QString> get_icon_path();
    static QString file_arguments();
    static QString service_menu();

    // Windows: the right-click verbs and the Send To shortcut on their own.
    static bool menu_installed();
    static std::pair<bool, QString> install_menu();
    static void uninstall_menu();
    static std::pair<bool, QString> install_sendto();
};

}  // namespace pictrove::platform
