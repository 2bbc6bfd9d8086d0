// Where the program keeps its files and finds its resources.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace pictrove {

// The program's data folder ("pictrove" in the configuration folder on Linux, "Pictrove" in
// APPDATA on Windows), created with its parents whenever it is asked for.
QString data_dir();
QString log_path();

// The XDG base folders: the variable when it holds an absolute path, else its default in the
// home folder (".config", ".local/share").
QString xdg_config_home();
QString xdg_data_home();

// The folder that holds icons/ and fonts/.
QString resource_dir();
QString icon_path(const QString &name = QStringLiteral("pictrove.ico"));
QString font_path(const QString &name);

// The absolute path of the running executable.
QString executable_path();

// How the program starts itself: (program, arguments).
std::pair<QString, QStringList> launch_command();

// The folder of the packaged build's own libraries, or empty when it has none.
QString bundled_library_dir();

}  // namespace pictrove
