// The start-up check for missing system programs, judged on what a probe saw.
#include "platform/dependencies.h"
#include "platform/platform.h"

#include <QtTest>

using namespace pictrove::platform;

namespace {

// Feeds check_dependencies invented probes and compares the two lists it returns, missing entries
// first and available ones second. The data function describes one desktop per row, and the test
// of the same name fetches the columns and passes them through this helper, so those rows don't
// depend on what the machine has installed. The last test calls the check without a probe and
// looks at the real session, skipping unless that session is X11 with a bus address.
DependencyProbe probe(bool wayland, QStringList programs, bool bus, bool flatpak, bool kwin, bool portal)
{
    DependencyProbe p;
    p.wayland = wayland;
    p.session_bus = bus;
    p.flatpak = flatpak;
    p.kwin = kwin;
    p.portal = portal;
    // Captured by value because the lambda leaves with the returned probe, after the parameter is
    // gone; a reference would dangle.
    p.has_program = [programs](const QString &name) { return programs.contains(name); };
    return p;
}

}  // namespace

class DependenciesTest : public QObject {
    Q_OBJECT

private slots:
    void dependency_lists_data()
    {
        // Rows must stream their values in this column order. Qt checks the types only, so two
        // swapped bool columns would go unnoticed.
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<bool>("bus");
        QTest::addColumn<bool>("flatpak");
        QTest::addColumn<bool>("kwin");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("available");
        QTest::newRow("x11 with tools") << false << QStringList({"xclip", "xsel", "tesseract"}) << true << false
                                        << false << false << QStringList()
                                        << QStringList({"Eigene Aufnahme", "Desktop-Benachrichtigungen",
                                               "Zwischenablage (xclip)", "Zwischenablage (xsel)",
                                               "Texterkennung (tesseract)"});
        // With neither a session bus nor notify-send, notifications move to the missing list.
        QTest::newRow("x11 bare") << false << QStringList() << false << false << false << false
                                  << QStringList({"Desktop-Benachrichtigungen (libnotify-bin)",
                                         "Zwischenablage-Tool (xclip oder xsel) - empfohlen"})
                                  << QStringList({"Eigene Aufnahme"});
        // There is no bus here, yet notify-send alone makes notifications available.
        QTest::newRow("wayland with grim") << true << QStringList({"grim", "wl-copy", "notify-send"}) << false << false
                                           << false << false << QStringList()
                                           << QStringList({"Eigene Aufnahme", "Bildschirm unter Wayland: grim",
                                                  "Desktop-Benachrichtigungen", "Zwischenablage (wl-copy)"});
        // The sources share one entry in a fixed order: gnome-screenshot comes first among the
        // programs but last in the expected text.
        QTest::newRow("wayland, every source")
            << true << QStringList({"gnome-screenshot", "spectacle", "grim", "wl-copy"}) << true << false << true
            << true << QStringList()
            << QStringList({"Eigene Aufnahme",
                   "Bildschirm unter Wayland: KWin direkt, Screenshot-Portal, KDE Spectacle, grim, GNOME Screenshot",
                   "Desktop-Benachrichtigungen", "Zwischenablage (wl-copy)"});
        // xclip doesn't count under Wayland, so the clipboard tool is still reported missing.
        QTest::newRow("wayland without sources")
            << true << QStringList({"xclip"}) << true << false << false << false
            << QStringList(
                   {"Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)",
                       "Zwischenablage-Tool (wl-clipboard) - empfohlen"})
            << QStringList({"Eigene Aufnahme", "Desktop-Benachrichtigungen"});
        // Inside a Flatpak the clipboard goes through the portal and notifications over the bus.
        QTest::newRow("flatpak") << false << QStringList() << false << true << false << false << QStringList()
                                 << QStringList({"Eigene Aufnahme", "Desktop-Benachrichtigungen"});
    }
    void dependency_lists()
    {
        QFETCH(bool, wayland);
        QFETCH(QStringList, programs);
        QFETCH(bool, bus);
        QFETCH(bool, flatpak);
        QFETCH(bool, kwin);
        QFETCH(bool, portal);
        QFETCH(QStringList, missing);
        QFETCH(QStringList, available);
        const auto [got_missing, got_available] =
            check_dependencies(probe(wayland, programs, bus, flatpak, kwin, portal));
        // List comparison covers order and length, so an extra or moved entry fails as well.
        QCOMPARE(got_missing, missing);
        QCOMPARE(got_available, available);
    }

    void the_live_check_sees_this_desktop()
    {
        // The headless desktop is X11 with a session bus and xclip installed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            qEnvironmentVariable("XDG_SESSION_TYPE") != "x11")
            QSKIP("needs the headless X11 desktop (tests/session/run-headless)");
        const auto [missing, available] = check_dependencies();
        QVERIFY2(available.contains(QStringLiteral("Desktop-Benachrichtigungen")), qPrintable(available.join(", ")));
        QVERIFY2(available.contains(QStringLiteral("Zwischenablage (xclip)")), qPrintable(available.join(", ")));
        // first() needs a non-empty list; the two checks above have already ended the test if
        // nothing was available.
        QCOMPARE(available.first(), QStringLiteral("Eigene Aufnahme"));
        // Other missing entries may differ between machines and are let through; only the Wayland
        // screen entry would be wrong on X11.
        for (const QString &item : missing)
            QVERIFY2(!item.startsWith(QStringLiteral("Bildschirm lesen unter Wayland")), qPrintable(item));
    }
};

QTEST_GUILESS_MAIN(DependenciesTest)
#include "test_dependencies.moc"
