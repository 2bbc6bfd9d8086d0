// Where the screens are read from under Wayland and inside Flatpak: KWin, the portal or an
// external capture program.
#pragma once

#include "core/environment.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pictrove {

// The longest time an external capture program may run.
inline constexpr int SOURCE_TIMEOUT_S = 15;
// The longest time xdotool may take to report the active window.
inline constexpr int XDOTOOL_TIMEOUT_S = 5;

// One external capture program: its command lines per kind of capture ("{out}" stands for the
// output file); an empty list where it offers no such capture.
struct WaylandSource {
    QString program;
    QStringList fullscreen;
    QStringList window;
};

// The programs in the order they are tried.
inline const QList<WaylandSource> WAYLAND_SOURCES = {
    {QStringLiteral("spectacle"),
        {QStringLiteral("spectacle"), QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-f"),
            QStringLiteral("-o"), QStringLiteral("{out}")},
        {QStringLiteral("spectacle"), QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-a"),
            QStringLiteral("-o"), QStringLiteral("{out}")}},
    {QStringLiteral("grim"), {QStringLiteral("grim"), QStringLiteral("{out}")}, {}},
    {QStringLiteral("gnome-screenshot"),
        {QStringLiteral("gnome-screenshot"), QStringLiteral("-f"), QStringLiteral("{out}")},
        {QStringLiteral("gnome-screenshot"), QStringLiteral("-w"), QStringLiteral("-f"), QStringLiteral("{out}")}},
};

bool is_wayland();

bool use_kwin(const QString &source = QStringLiteral("Auto"));
bool use_portal(const QString &source = QStringLiteral("Auto"));

// The command line of the first installed program that offers `kind` ("fullscreen" or
// "window"), the preferred program first; nothing when none qualifies.
std::optional<QStringList> wayland_source(
    const QString &source = QStringLiteral("Auto"), const QString &kind = QStringLiteral("fullscreen"));

// KWin's capture of `kind` ("workspace", "screen", "window"). A failure is a CaptureError when
// KWin is the preferred source; otherwise it is logged and the result is null.
QImage kwin_image(const QString &kind, const QString &source, const QString &screen = {});

// Runs one capture program and loads what it wrote. Throws CaptureError, or
// CaptureProgramError when the program cannot be started or runs past SOURCE_TIMEOUT_S.
QImage run_source(const QStringList &arguments);

}  // namespace pictrove
