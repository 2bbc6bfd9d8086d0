// Windows needs no system programs beyond its own: the program's own capture is always there.
#include "platform/platform.h"

namespace pictrove::platform {

std::pair<QStringList, QStringList> check_dependencies()
{
    return {{}, {QStringLiteral("Eigene Aufnahme")}};
}

}  // namespace pictrove::platform
