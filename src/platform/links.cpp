// Opening links: the one place that decides which links the program hands to a browser.
#include "platform/link_openers.h"
#include "platform/platform.h"

#include "core/logger.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <exception>

namespace pictrove::platform {

// Returns the link percent-encoded, or an empty string when it is refused. The scheme must be
// allowed and its essential part present: a host for web links, a local path for files, an address
// for mail. So "mailto:" alone is refused even with Mail allowed, and an unlisted scheme leaves ok
// false.
QString checked_link(const QString &text, LinkSchemes allowed)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    bool ok = false;
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))
        ok = allowed.testFlag(LinkScheme::Web) && !url.host().isEmpty();
    else if (scheme == QStringLiteral("file"))
        ok = allowed.testFlag(LinkScheme::File) && url.isLocalFile();
    else if (scheme == QStringLiteral("mailto"))
        ok = allowed.testFlag(LinkScheme::Mail) && !url.path().isEmpty();
    return ok ? url.toString(QUrl::FullyEncoded) : QString();
}

bool open_url(const QString &url, LinkSchemes allowed)
{
    const Logger log = get_logger(QStringLiteral("utils_env"));
    try {
        const QString link = checked_link(url, allowed);
        if (link.isEmpty()) {
            // Only the scheme goes into the log, not the refused address.
            const QString scheme = QUrl(url, QUrl::StrictMode).scheme();
            log.warning(QStringLiteral("Link nicht geoeffnet, keine erlaubte Adresse") +
                (scheme.isEmpty() ? QString() : QStringLiteral(" (") + scheme + QLatin1Char(')')));
            return false;
        }
        // From here on only the checked form is used, not the caller's text.
        if (open_with_desktop_tools(link))
            return true;
        // With a Qt application its answer is final; the system opener serves only processes
        // without one.
        if (QGuiApplication::instance())
            return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
        return open_with_system_opener(link);
    } catch (const std::exception &e) {
        log.warning(QStringLiteral("Link nicht geoeffnet: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace pictrove::platform
