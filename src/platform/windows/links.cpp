// Links on Windows: Qt's opener while the application runs, else the shell's.
#include "platform/link_openers.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace pictrove::platform {

bool open_with_desktop_tools(const QString &)
{
    return false;
}

bool open_with_system_opener(const QString &url)
{
    const std::wstring wide = url.toStdWString();
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace pictrove::platform
