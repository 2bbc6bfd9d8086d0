// The start-up warning about missing system programs (the check itself is the platform
// layer's).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace pictrove {

class Config;

class DependencyChecker {
public:
    // (missing, available) display texts: the platform layer's check.
    static std::pair<QStringList, QStringList> check_dependencies();

    // The modal warning box; nothing for an empty list.
    static void show_dependency_warning(const QStringList &missing);
    static QString warning_details(const QStringList &missing);
};

// Start-up: logs the missing programs and shows the warning once per distinct list. `show` is
// called with the missing list when the warning is due. Returns the available tools.
QStringList warn_about_missing_programs(Config &config, const std::pair<QStringList, QStringList> &result,
    const std::function<void(const QStringList &)> &show);

}  // namespace pictrove
