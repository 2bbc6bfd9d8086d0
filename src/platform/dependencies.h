// The check for the system programs whose absence the user is told about at start.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace pictrove::platform {

// What the Linux check looks at, so that it can be judged without the real system.
struct DependencyProbe {
    bool wayland = false;
    bool flatpak = false;
    bool kwin = false;
    bool portal = false;
    bool session_bus = false;
    std::function<bool(const QString &)> has_program;

    // The running system; the programs are looked up on the program's own search path.
    static DependencyProbe live();
};

// (missing, available) display texts for what the probe saw (Linux).
std::pair<QStringList, QStringList> check_dependencies(const DependencyProbe &probe);

}  // namespace pictrove::platform
