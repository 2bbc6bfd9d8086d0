// What the Windows side writes, checked on any system: the Run value, Explorer's verbs and their
// icon, the Send To shortcut's environment and the messages.
#include "platform/windows_commands.h"

#include <QtTest>

using namespace pictrove::platform;

namespace {

// Compares the strings built for the registry, Explorer and the Send To shortcut with literal
// expected values. The functions only assemble text, so neither a registry nor Explorer is needed.
// Most cases start from this launch command, a program path with blanks and no arguments; a second
// one, an interpreter with a script, covers arguments. The cases share no changing state and can
// run in any order.
const std::pair<QString, QStringList> PACKAGED_LAUNCH = {QStringLiteral("C:/Program Files/Pictrove/pictrove.exe"), {}};

}  // namespace

class WindowsCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void run_value_is_the_quoted_path_alone()
    {
        // Forward slashes become backslashes, and the quotes keep the blank in "Program Files"
        // from splitting the path.
        QCOMPARE(quoted_command(PACKAGED_LAUNCH), QStringLiteral("\"C:\\Program Files\\Pictrove\\pictrove.exe\""));
        // A launch command with arguments of its own, and extra arguments after them.
        const std::pair<QString, QStringList> dev = {
            QStringLiteral("C:/Python/pythonw.exe"), {QStringLiteral("C:/src/pictrove/main.py")}};
        // Only the program path gets backslashes; the script keeps "C:/src/pictrove/main.py" as
        // given. Every part is quoted separately, the command's own arguments before the extra
        // ones.
        QCOMPARE(quoted_command(dev, {QStringLiteral("upload")}),
            QStringLiteral("\"C:\\Python\\pythonw.exe\" \"C:/src/pictrove/main.py\" \"upload\""));
    }

    void verbs()
    {
        // Explorer puts the clicked file's path in place of %1. The quotes around it keep a path
        // with blanks in one argument.
        QCOMPARE(menu_command(PACKAGED_LAUNCH, QStringLiteral("upload")),
            QStringLiteral("\"C:\\Program Files\\Pictrove\\pictrove.exe\" \"upload\" \"%1\""));
        QCOMPARE(menu_command(PACKAGED_LAUNCH, QStringLiteral("edit")),
            QStringLiteral("\"C:\\Program Files\\Pictrove\\pictrove.exe\" \"edit\" \"%1\""));
        // With true the icon comes from the program itself: its quoted path plus ",0" for the
        // first icon, and the .ico path is ignored.
        QCOMPARE(menu_icon(true, PACKAGED_LAUNCH.first, QStringLiteral("C:/x/pictrove.ico")),
            QStringLiteral("\"C:\\Program Files\\Pictrove\\pictrove.exe\",0"));
        // With false the .ico path is used alone, with backslashes but neither quotes nor index.
        QCOMPARE(menu_icon(false, PACKAGED_LAUNCH.first, QStringLiteral("C:/src/resources/icons/pictrove.ico")),
            QStringLiteral("C:\\src\\resources\\icons\\pictrove.ico"));
        // Below SystemFileAssociations\image the entry applies to image files whichever program is
        // set to open them.
        QCOMPARE(MENU_KEY, QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Pictrove.Upload"));
        // Pins the number of keys only, not their names; adding a legacy key means changing this
        // line.
        QCOMPARE(LEGACY_KEYS.size(), 2);
    }

    void sendto_takes_every_path_from_the_environment()
    {
        // Blanks and umlauts in the user name must reach the link path unchanged.
        const QString link = sendto_link_path(QStringLiteral("C:/Users/Jürgen Ö/AppData/Roaming"));
        QCOMPARE(link,
            QStringLiteral("C:\\Users\\Jürgen Ö\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\Pictrove Desktop.lnk"));
        QProcessEnvironment base;
        base.insert(QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows"));
        const QProcessEnvironment env =
            sendto_environment(base, link, PACKAGED_LAUNCH, QStringLiteral("C:/Program Files/Pictrove/pictrove.ico"));
        // Variables of the base environment stay beside the added ones.
        QCOMPARE(env.value(QStringLiteral("SystemRoot")), QStringLiteral("C:\\Windows"));
        QCOMPARE(env.value(QStringLiteral("PICTROVE_LINK")), link);
        QCOMPARE(
            env.value(QStringLiteral("PICTROVE_TARGET")), QStringLiteral("C:\\Program Files\\Pictrove\\pictrove.exe"));
        // A shortcut stores target and arguments separately, so the program is not repeated here.
        QCOMPARE(env.value(QStringLiteral("PICTROVE_ARGS")), QStringLiteral("\"upload\""));
        QCOMPARE(
            env.value(QStringLiteral("PICTROVE_ICON")), QStringLiteral("C:\\Program Files\\Pictrove\\pictrove.ico"));
        // The script names the variables and no path.
        for (const char *name : {"PICTROVE_LINK", "PICTROVE_TARGET", "PICTROVE_ARGS", "PICTROVE_ICON"})
            QVERIFY(SENDTO_SCRIPT.contains(QStringLiteral("$env:") + QLatin1String(name)));
        // A backslash in the script would point to a path written into it.
        QVERIFY(!SENDTO_SCRIPT.contains(QLatin1Char('\\')));
        QVERIFY(SENDTO_SCRIPT.contains(QStringLiteral("'Mit Pictrove Desktop hochladen'")));
    }

    void install_messages()
    {
        // The Windows 11 hint is expected in both messages; the flag adds only the "Senden an"
        // remark.
        const QString tail =
            QStringLiteral(" Unter Windows 11 steht der Eintrag im neuen Menü unter \"Weitere Optionen anzeigen\".");
        QCOMPARE(explorer_install_message(true),
            QStringLiteral(
                "Eingerichtet: Rechtsklick auf ein Bild > Mit Pictrove hochladen / Mit Pictrove bearbeiten (auch "
                "unter \"Senden an\").") +
                tail);
        QCOMPARE(explorer_install_message(false),
            QStringLiteral(
                "Eingerichtet: Rechtsklick auf ein Bild > Mit Pictrove hochladen / Mit Pictrove bearbeiten.") +
                tail);
    }
};

QTEST_GUILESS_MAIN(WindowsCommandsTest)
#include "test_windows_commands.moc"
