#include "platform/platform.h"

namespace pictrove::platform {

// Windows finds the program through its installer's entries.
void ensure_desktop_entry() { }

}  // namespace pictrove::platform
