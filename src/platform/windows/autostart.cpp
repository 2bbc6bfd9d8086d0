// Autostart on Windows: the quoted launch command under the Run key of the signed-in user.
#include "platform/autostart.h"
#include "platform/windows/registry.h"
#include "platform/windows_commands.h"

#include "core/logger.h"

#include <exception>

namespace pictrove::platform {

namespace {

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

}  // namespace

bool AutostartManager::is_autostart_enabled()
{
    try {
        // The value's presence alone counts, not its content: an entry with an outdated path still
        // reads as enabled, which lets refresh replace it.
        return registry::read_string(RUN_KEY, VALUE_NAME).has_value();
    } catch (const std::exception &) {
        // A failed read counts as disabled, so refresh then writes nothing.
        return false;
    }
}

bool AutostartManager::enable_autostart(const std::atomic_bool *)
{
    try {
        // Overwrites an existing value, so enabling twice leaves one entry with the current
        // command.
        registry::set_string(RUN_KEY, VALUE_NAME, quoted_command());
        logger().info(QStringLiteral("Autostart eingetragen"));
        return true;
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Autostart konnte nicht eingetragen werden: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool AutostartManager::disable_autostart()
{
    try {
        // A value that is already gone raises no error, so disabling twice also returns true.
        registry::delete_value(RUN_KEY, VALUE_NAME);
        return true;
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Autostart konnte nicht entfernt werden: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Renews an existing entry only: a user without autostart does not get it through this call.
void AutostartManager::refresh(const std::atomic_bool *cancelled)
{
    // Writes the path of the version that runs now.
    if (is_autostart_enabled())
        enable_autostart(cancelled);
}

}  // namespace pictrove::platform
