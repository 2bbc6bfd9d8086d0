// Windows: the screens are read through Qt, which already uses the fastest way there is.
#include "capture/sources/screen_grab.h"

namespace pictrove::screen_grab {

bool read_into(QScreen *, QImage &, const QPoint &)
{
    return false;
}

void prepare() { }

std::optional<QPoint> window_origin(quint64)
{
    return std::nullopt;
}

void set_enabled(bool) { }

bool enabled()
{
    return false;
}

}  // namespace pictrove::screen_grab
