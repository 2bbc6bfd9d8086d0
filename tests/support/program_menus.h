// The real program's windows and menus in the headless desktop, found and driven with xdotool:
// its visible windows, the main window, the icon it embedded in the tray, and an entry chosen
// from the tray menu or the window's brand menu with the keyboard.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cstdlib>

namespace pictrove::testing {

inline QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QStringList visible_windows_of_the_program()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                       QStringLiteral("pictrove")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QString main_window_id()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QStringLiteral("^Pictrove Desktop$")})
        .section(QLatin1Char('\n'), 0, 0);
}

inline QMap<QString, int> window_geometry(const QString &id)
{
    QMap<QString, int> out;
    for (const QString &line :
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(QLatin1Char('\n')))
        out.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return out;
}

// The icon the program embedded in the tray: its small window.
inline QString tray_icon_id()
{
    const QString main = main_window_id();
    for (const QString &id : visible_windows_of_the_program()) {
        if (id != main && window_geometry(id).value(QStringLiteral("WIDTH")) <= 64)
            return id;
    }
    return {};
}

// Clicks at a point of a window with a mouse button, waits for the menu that opens and picks
// its last entry ("Beenden" in both menus) with the keyboard, or the one `up` entries up; with
// a negative `up`, the entry that many from the top.
inline bool choose_from_menu(const QString &window, int x, int y, int button, int up = 1)
{
    const qsizetype before = visible_windows_of_the_program().size();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
        QStringLiteral("click"), QString::number(button)});
    QElapsedTimer timer;
    timer.start();
    while (visible_windows_of_the_program().size() <= before) {
        if (timer.elapsed() > 10000)
            return false;
        QTest::qWait(50);
    }
    QTest::qWait(200);
    for (int i = 0; i < std::abs(up); ++i)
        xdotool({QStringLiteral("key"), up > 0 ? QStringLiteral("Up") : QStringLiteral("Down")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return true;
}

// "⋯" at the right end of the window's brand row.
inline bool choose_from_brand_menu(const QString &window)
{
    return choose_from_menu(window, window_geometry(window).value(QStringLiteral("WIDTH")) - 24, 27, 1);
}

inline bool choose_from_tray_menu(int up = 1)
{
    QString icon;
    QElapsedTimer timer;
    timer.start();
    while ((icon = tray_icon_id()).isEmpty() && timer.elapsed() < 10000)
        QTest::qWait(50);
    return !icon.isEmpty() && choose_from_menu(icon, 5, 5, 3, up);
}

}  // namespace pictrove::testing
