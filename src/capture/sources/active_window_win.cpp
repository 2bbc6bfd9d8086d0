// The foreground window's rectangle through the Windows API.
#include "capture/sources/active_window.h"

#include <windows.h>

#include <dwmapi.h>

namespace pictrove {

namespace {

// DWMWA_EXTENDED_FRAME_BOUNDS (9): the visible frame without the invisible resize border and shadow.
static_assert(DWMWA_EXTENDED_FRAME_BOUNDS == 9);

using DwmGetWindowAttributeFn = decltype(&DwmGetWindowAttribute);

// Loaded at run time: a system without the desktop window manager library falls back to
// GetWindowRect.
bool extended_frame_bounds(HWND window, RECT &rect)
{
    static HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm)
        return false;
    static const auto get_attribute = reinterpret_cast<DwmGetWindowAttributeFn>(
        reinterpret_cast<void *>(GetProcAddress(dwm, "DwmGetWindowAttribute")));
    if (!get_attribute)
        return false;
    return get_attribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof rect) == 0;
}

}  // namespace

std::optional<WindowRect> foreground_window_rect()
{
    HWND window = GetForegroundWindow();
    if (!window || is_own_window(quint64(reinterpret_cast<quintptr>(window))))
        return std::nullopt;
    RECT rect {};
    if (!extended_frame_bounds(window, rect) && !GetWindowRect(window, &rect))
        return std::nullopt;
    return WindowRect {int(rect.left), int(rect.top), int(rect.right), int(rect.bottom)};
}

}  // namespace pictrove
