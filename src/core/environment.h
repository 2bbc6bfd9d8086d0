// What the process can tell about the desktop it runs in from its environment.
#pragma once

namespace pictrove {

// Inside a Flatpak sandbox (FLATPAK_ID set and not empty).
bool in_flatpak();

}  // namespace pictrove
