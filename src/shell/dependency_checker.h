// The start-up check for missing system programs and its one-time warning.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace pictrove {

class Config;

// What the check looks at, so that it can be judged without the real system.
struct DependencyProbe {
    bool wayland = false;
    bool flatpak = false;
    bool kwin = false;
    bool portal = false;
    bool session_bus = false;
    std::function<bool(const QString &)> has_program;

    // The running system.
    static DependencyProbe live();
};

class DependencyChecker {
public:
    // (missing, available) display texts.
    static std::pair<QStringList, QStringList> check_dependencies();
    static std::pair<QStringList, QStringList> check_dependencies(const DependencyProbe &probe);

    // The modal warning box; nothing for an empty list.
    static void show_dependency_warning(const QStringList &missing);
    static QString warning_details(const QStringList &missing);
};

// Start-up: logs the missing programs and shows the warning once per distinct list. `show` is
// called with the missing list when the warning is due. Returns the available tools.
QStringList warn_about_missing_programs(Config &config, const std::pair<QStringList, QStringList> &result,
    const std::function<void(const QStringList &)> &show);

}  // namespace pictrove
