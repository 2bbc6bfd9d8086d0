#include "platform/platform.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace pictrove::platform {

void configure_qt()
{
    if (QCoreApplication::instance())
        return;
    // Qt 6 always scales per screen and uses high-resolution pixmaps; keeping the exact factor
    // (125 %, 150 %) rather than a rounded one puts the region selection exactly on the screen.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

bool display_available()
{
    return true;
}

}  // namespace pictrove::platform
