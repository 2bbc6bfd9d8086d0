// Links on Linux: xdg-open, then gio, each started detached with the cleaned environment.
#include "platform/link_openers.h"

#include "core/logger.h"
#include "core/process.h"

#include <QList>
#include <QPair>

#include <exception>

namespace pictrove::platform {

// True means that an opener was started, not that the page appeared: the process is detached and
// its outcome is not awaited.
bool open_with_desktop_tools(const QString &url)
{
    const Logger log = get_logger(QStringLiteral("utils_env"));
    const QProcessEnvironment env = clean_subprocess_env();
    const QList<QPair<QString, QStringList>> openers = {
        {QStringLiteral("xdg-open"), {url}},
        {QStringLiteral("gio"), {QStringLiteral("open"), url}},
    };
    for (const auto &[name, args] : openers) {
        // Searched in the same cleaned environment that the opener is started with.
        const QString path = find_program(name, env);
        if (path.isEmpty())
            continue;
        try {
            // A returned error and an exception are treated alike: each is logged and the next
            // opener gets its turn, so gio is still tried when xdg-open fails to start.
            if (const auto error = spawn_detached(path, args, env)) {
                log.warning(name + QStringLiteral(" fehlgeschlagen: ") + *error);
                continue;
            }
        } catch (const std::exception &e) {
            log.warning(name + QStringLiteral(" fehlgeschlagen: ") + QString::fromUtf8(e.what()));
            continue;
        }
        log.info(QStringLiteral("Link geoeffnet mit ") + name);
        return true;
    }
    return false;
}

bool open_with_system_opener(const QString &)
{
    // Linux has no further opener here, so the link counts as not opened.
    return false;
}

}  // namespace pictrove::platform
