// Outside Windows there is no foreground window rectangle to ask for.
#include "capture/sources/active_window.h"

namespace pictrove {

std::optional<WindowRect> foreground_window_rect()
{
    return std::nullopt;
}

}  // namespace pictrove
