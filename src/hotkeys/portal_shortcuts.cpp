// The parts of the portal shortcut client that do not talk to the bus.
#include "hotkeys/portal_shortcuts.h"

#include "core/keynames.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/slots.h"

#include <QMutexLocker>
#include <QRandomGenerator>

namespace pictrove::portal_shortcuts {

std::optional<QString> trigger(const QString &name)
{
    return keynames::to_trigger(name);
}

QString request_token()
{
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QStringLiteral("pictrove_%1%2")
        .arg(words[0], 8, 16, QLatin1Char('0'))
        .arg(words[1], 8, 16, QLatin1Char('0'));
}

PortalShortcuts::PortalShortcuts(QList<Shortcut> shortcuts) : PortalShortcuts(std::move(shortcuts), Options {}) { }

PortalShortcuts::PortalShortcuts(QList<Shortcut> shortcuts, Options options)
    : shortcuts_(std::move(shortcuts)), options_(std::move(options))
{
    if (options_.session_token.isEmpty())
        options_.session_token = hotkeys::session_token();
    if (!options_.read_key) {
        const QString component = options_.session_token;
        options_.read_key = [component](const QString &id, const QString &description) {
            return kglobalaccel::read_key(id, description, component);
        };
    }
}

PortalShortcuts::~PortalShortcuts()
{
    stop();
}

QString PortalShortcuts::session() const
{
    QMutexLocker lock(&session_mutex_);
    return session_;
}

bool PortalShortcuts::stop()
{
    running_ = false;
    // Wakes every wait of the thread at once; its loops look at `running` when they return.
    quit();
    if (!isRunning())
        return true;
    return wait(STOP_WAIT_MS);
}

}  // namespace pictrove::portal_shortcuts
