/*
 * Judges from environment variables alone whether a display is available; Qt needs no preparation
 * here.
 */
#include "platform/platform.h"

namespace pictrove::platform {

void configure_qt() { }

bool display_available()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace pictrove::platform
