#include "shell/dependency_checker.h"

#include "capture/sources/kwin_screenshot.h"
#include "capture/sources/portal.h"
#include "capture/sources/sources.h"
#include "core/config.h"
#include "core/logger.h"
#include "core/process.h"

#include <QMessageBox>

namespace pictrove {

namespace {

#ifdef Q_OS_WIN
const QString DEPENDENCY_HELP;
#else
const QString DEPENDENCY_HELP =
    QStringLiteral("\n\nInstallation (Ubuntu/Debian):\n"
                   "sudo apt install libnotify-bin xclip wl-clipboard\n"
                   "Texterkennung (optional): sudo apt install tesseract-ocr tesseract-ocr-deu\n"
                   "\n"
                   "Unter Wayland: KWin oder das Screenshot-Portal.");
#endif

const QList<QPair<QString, QString>> WAYLAND_SOURCE_NAMES = {
    {QStringLiteral("spectacle"), QStringLiteral("KDE Spectacle")},
    {QStringLiteral("grim"), QStringLiteral("grim")},
    {QStringLiteral("gnome-screenshot"), QStringLiteral("GNOME Screenshot")},
};
const QList<QPair<QString, QString>> CLIPBOARD_X11 = {
    {QStringLiteral("xclip"), QStringLiteral("Zwischenablage (xclip)")},
    {QStringLiteral("xsel"), QStringLiteral("Zwischenablage (xsel)")},
};
const QList<QPair<QString, QString>> CLIPBOARD_WAYLAND = {
    {QStringLiteral("wl-copy"), QStringLiteral("Zwischenablage (wl-copy)")},
};

}  // namespace

DependencyProbe DependencyProbe::live()
{
    DependencyProbe probe;
    probe.wayland = is_wayland();
    probe.flatpak = in_flatpak();
    if (probe.wayland) {
        probe.kwin = kwin::available();
        probe.portal = portal::available();
    }
    probe.session_bus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    // The program's own search path, not the cleaned one of its children.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    probe.has_program = [own](const QString &name) { return !find_program(name, own).isEmpty(); };
    return probe;
}

std::pair<QStringList, QStringList> DependencyChecker::check_dependencies()
{
#ifdef Q_OS_WIN
    return {{}, {QStringLiteral("Eigene Aufnahme")}};
#else
    return check_dependencies(DependencyProbe::live());
#endif
}

std::pair<QStringList, QStringList> DependencyChecker::check_dependencies(const DependencyProbe &probe)
{
    QStringList missing;
    QStringList available = {QStringLiteral("Eigene Aufnahme")};
    const auto has = [&](const QString &name) { return probe.has_program && probe.has_program(name); };
    if (probe.wayland) {
        QStringList sources;
        if (probe.kwin)
            sources << QStringLiteral("KWin direkt");
        if (probe.portal)
            sources << QStringLiteral("Screenshot-Portal");
        for (const auto &[command, shown] : WAYLAND_SOURCE_NAMES) {
            if (has(command))
                sources << shown;
        }
        if (!sources.isEmpty())
            available << QStringLiteral("Bildschirm unter Wayland: ") + sources.join(QStringLiteral(", "));
        else
            missing << QStringLiteral(
                "Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)");
    }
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
    if (!clipboard_tool && !probe.flatpak)
        missing << (probe.wayland ? QStringLiteral("Zwischenablage-Tool (wl-clipboard) - empfohlen")
                                  : QStringLiteral("Zwischenablage-Tool (xclip oder xsel) - empfohlen"));
    if (has(QStringLiteral("tesseract")))
        available << QStringLiteral("Texterkennung (tesseract)");
    return {missing, available};
}

QString DependencyChecker::warning_details(const QStringList &missing)
{
    QStringList lines;
    for (const QString &item : missing)
        lines << QStringLiteral("• ") + item;
    return lines.join(QLatin1Char('\n')) + DEPENDENCY_HELP;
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
        const QString joined = missing.join(QStringLiteral("; "));
        if (joined != config.get(QStringLiteral("missing_deps_warned"), QString()).toString()) {
            show(missing);
            config.set(QStringLiteral("missing_deps_warned"), joined);
        }
    }
    return available;
}

}  // namespace pictrove
