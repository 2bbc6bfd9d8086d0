/*
 * Turns the platform layer's list of missing programs into a log entry and a warning box.
 * warn_about_missing_programs compares the list with the one stored in the configuration and calls
 * show only when they differ.
 */
#include "shell/dependency_checker.h"

#include "core/config.h"
#include "core/logger.h"
#include "platform/platform.h"

#include <QMessageBox>

namespace pictrove {

std::pair<QStringList, QStringList> DependencyChecker::check_dependencies()
{
    return platform::check_dependencies();
}

QString DependencyChecker::warning_details(const QStringList &missing)
{
    QStringList lines;
    for (const QString &item : missing)
        lines << QStringLiteral("• ") + item;
    return lines.join(QLatin1Char('\n')) + platform::DEPENDENCY_HELP;
}

void DependencyChecker::show_dependency_warning(const QStringList &missing)
{
    if (missing.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Fehlende Programme"),
        QStringLiteral("Für alle Funktionen fehlen diese Programme:"));
    box.setDetailedText(warning_details(missing));
    box.exec();
}

QStringList warn_about_missing_programs(Config &config, const std::pair<QStringList, QStringList> &result,
    const std::function<void(const QStringList &)> &show)
{
    const auto &[missing, available] = result;
    if (!missing.isEmpty()) {
        get_logger(QStringLiteral("main"))
            .warning(QStringLiteral("Fehlende Programme: ") + missing.join(QStringLiteral(", ")));
        // The joined text is the stored key, so the same programs in another order count as a new
        // list. An empty list leaves the stored text alone, so a list that disappears and returns
        // unchanged is not shown again.
        const QString joined = missing.join(QStringLiteral("; "));
        if (joined != config.get(QStringLiteral("missing_deps_warned"), QString()).toString()) {
            show(missing);
            // Stored only after show has returned.
            config.set(QStringLiteral("missing_deps_warned"), joined);
        }
    }
    return available;
}

}  // namespace pictrove
