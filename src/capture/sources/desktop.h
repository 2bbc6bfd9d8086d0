// The screens of one capture and their pictures.
#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

class QScreen;

namespace pictrove {

// A short-lived record built for one capture. Under Wayland or inside Flatpak the constructor
// already reads the screens (KWin, the portal or a capture program); on X11 and Windows each
// screen is read when its pixmap is asked for. Every pixmap carries its device pixel ratio:
// image pixels per logical pixel of its screen.
class Desktop {
public:
    // Throws CaptureError (CaptureProgramError for a capture program that did not run).
    explicit Desktop(const QString &source = QStringLiteral("Auto"), bool per_screen = false);

    QList<QScreen *> screens;   // Qt's order at construction time
    QRect virtual_geometry;     // union of the screens' geometries, logical pixels
    QString source;             // the preferred capture source
    QImage full;                // one image of the whole desktop from a Wayland source, or null
    bool kwin_screens = false;  // read each screen from KWin separately

    // The picture of one screen, with its device pixel ratio. May throw like the constructor
    // when a per-screen KWin read fails and the next source takes over.
    QPixmap pixmap(QScreen *screen);

private:
    void read_other();
};

// Qt's picture of a whole screen (read through MIT-SHM on X11 when the server offers it: the
// same pixels), its device pixel ratio set to the screen's.
QPixmap screen_pixmap(QScreen *screen);

// The cut-out of `screen` from one image of the whole desktop `virtual_geometry`: the scale is
// the image width per logical pixel, rounded half to even.
QPixmap crop_from_full(const QImage &full, const QRect &virtual_geometry, const QRect &screen_geometry);

// The whole desktop in one ARGB32 image at the highest device pixel ratio of the screens;
// screens of lower density are enlarged, parts that no screen covers are black.
QImage grab_all_screens(const QString &source = QStringLiteral("Auto"));

// The screen under the mouse pointer (the primary screen when the pointer is on none).
QImage grab_screen_at_cursor(const QString &source = QStringLiteral("Auto"));
QScreen *screen_at_cursor();

// Reads the screens once so that the first real capture pays no set-up cost (the kept shared
// memory of the X11 grab). Cheap when there is nothing to prepare.
void prepare_screen_grab();

}  // namespace pictrove
