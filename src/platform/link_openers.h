// The openers behind open_url, tried after the link passed its check; one implementation per
// system.
#pragma once

#include <QString>

namespace pictrove::platform {

// The desktop's own link tools (Linux: xdg-open, then gio, detached with the cleaned
// environment; Windows: none). True when one was started.
bool open_with_desktop_tools(const QString &url);

// The system's opener for a process without a Qt application (Windows: the shell; Linux:
// none).
bool open_with_system_opener(const QString &url);

}  // namespace pictrove::platform
