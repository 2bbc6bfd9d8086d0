/*
 * Routes the switch to enabling or disabling; only enabling can be cancelled.
 */
#include "platform/autostart.h"

namespace pictrove::platform {

bool AutostartManager::toggle_autostart(bool enabled, const std::atomic_bool *cancelled)
{
    return enabled ? enable_autostart(cancelled) : disable_autostart();
}

}  // namespace pictrove::platform
