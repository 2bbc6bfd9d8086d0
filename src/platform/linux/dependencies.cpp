// The Linux check for missing system programs: a screen source under Wayland, notifications, a
// clipboard tool and (only as available) text recognition.
#include "platform/dependencies.h"
#include "platform/platform.h"

#include "capture/sources/kwin_screenshot.h"
#include "capture/sources/portal.h"
#include "capture/sources/sources.h"
#include "core/process.h"

#include <QList>
#include <QPair>
#include <QProcessEnvironment>

namespace pictrove::platform {

namespace {

// Command and shown name.
using Tools = QList<QPair<QString, QString>>;

// Every command found is named, so the order sets only the order of the names: with spectacle and
// grim installed the text ends in "KDE Spectacle, grim".
const Tools WAYLAND_SOURCES = {
    {QStringLiteral("spectacle"), QStringLiteral("KDE Spectacle")},
    {QStringLiteral("grim"), QStringLiteral("grim")},
    {QStringLiteral("gnome-screenshot"), QStringLiteral("GNOME Screenshot")},
};
const Tools CLIPBOARD_X11 = {
    {QStringLiteral("xclip"), QStringLiteral("Zwischenablage (xclip)")},
    {QStringLiteral("xsel"), QStringLiteral("Zwischenablage (xsel)")},
};
const Tools CLIPBOARD_WAYLAND = {
    {QStringLiteral("wl-copy"), QStringLiteral("Zwischenablage (wl-copy)")},
};

}  // namespace

// Gathers everything the check needs in one place, so that check_dependencies itself asks the
// system nothing.
DependencyProbe DependencyProbe::live()
{
    DependencyProbe probe;
    probe.wayland = is_wayland();
    probe.flatpak = in_flatpak();
    // KWin and the portal matter only as Wayland screen sources; on X11 both fields keep their
    // defaults, and the check does not read them there.
    if (probe.wayland) {
        probe.kwin = kwin::available();
        probe.portal = portal::available();
    }
    // Only looks whether the variable is set and not empty; no connection to the bus is tried.
    probe.session_bus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    // The program's own search path, not the cleaned one of its children.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    // The environment is captured by value because the function outlives this scope; later lookups
    // therefore use the search path as it was at this moment.
    probe.has_program = [own](const QString &name) { return !find_program(name, own).isEmpty(); };
    return probe;
}

// Returns the missing items first and the available ones second; callers that unpack the pair must
// keep that order.
std::pair<QStringList, QStringList> check_dependencies(const DependencyProbe &probe)
{
    QStringList missing;
    QStringList available = {QStringLiteral("Eigene Aufnahme")};
    // An unset has_program counts as "not found"; calling an empty std::function would throw.
    const auto has = [&](const QString &name) { return probe.has_program && probe.has_program(name); };
    if (probe.wayland) {
        QStringList sources;
        if (probe.kwin)
            sources << QStringLiteral("KWin direkt");
        if (probe.portal)
            sources << QStringLiteral("Screenshot-Portal");
        for (const auto &[command, shown] : WAYLAND_SOURCES) {
            if (has(command))
                sources << shown;
        }
        // One source is enough. Only when none was found does the Wayland screen entry go to the
        // missing list.
        if (!sources.isEmpty())
            available << QStringLiteral("Bildschirm unter Wayland: ") + sources.join(QStringLiteral(", "));
        else
            missing << QStringLiteral(
                "Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)");
    }
    // Any of the three will do, as notifications can go over D-Bus without notify-send.
    if (has(QStringLiteral("notify-send")) || probe.session_bus || probe.flatpak)
        available << QStringLiteral("Desktop-Benachrichtigungen");
    else
        missing << QStringLiteral("Desktop-Benachrichtigungen (libnotify-bin)");
    bool clipboard_tool = false;
    for (const auto &[command, shown] : probe.wayland ? CLIPBOARD_WAYLAND : CLIPBOARD_X11) {
        if (has(command)) {
            available << shown;
            clipboard_tool = true;
        }
    }
    // Inside a Flatpak a lacking tool is not reported. Elsewhere one hit suffices: on X11 with
    // only xsel, the list shows xsel as available and nothing as missing.
    if (!clipboard_tool && !probe.flatpak)
        missing << (probe.wayland ? QStringLiteral("Zwischenablage-Tool (wl-clipboard) - empfohlen")
                                  : QStringLiteral("Zwischenablage-Tool (xclip oder xsel) - empfohlen"));
    // Text recognition is optional, so its absence is left out of the missing list.
    if (has(QStringLiteral("tesseract")))
        available << QStringLiteral("Texterkennung (tesseract)");
    return {missing, available};
}

std::pair<QStringList, QStringList> check_dependencies()
{
    return check_dependencies(DependencyProbe::live());
}

}  // namespace pictrove::platform
