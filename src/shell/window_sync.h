// The main window's preference synchronisation: which keys travel with the account, and when.
#pragma once

#include "service/prefsync.h"

namespace pictrove {

// The pull after the window has been built.
inline constexpr int SYNC_PULL_DELAY_MS = 2000;
// The push after the editor (or the overlay) of a capture has closed.
inline constexpr int SYNC_PUSH_DELAY_MS = 1000;

// The synchronised keys, in this order: "keys/" and each action of the editor key map with its
// default key, then its two modifier entries; "editor/" and each editor tool preference with its
// default.
prefsync::SyncedKeys synced_keys();

}  // namespace pictrove
