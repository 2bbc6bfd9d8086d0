#include "platform/platform.h"

namespace pictrove::platform {

void configure_qt() { }

}  // namespace pictrove::platform
