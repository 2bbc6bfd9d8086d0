/*
 * Detects a Flatpak sandbox by FLATPAK_ID; unset and empty both mean outside.
 */
#include "core/environment.h"

#include <QtGlobal>

namespace pictrove {

bool in_flatpak()
{
    return !qEnvironmentVariableIsEmpty("FLATPAK_ID");
}

}  // namespace pictrove
