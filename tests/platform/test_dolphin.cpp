// The service menu in the real Dolphin: opened on a folder in the headless desktop, the context
// menu of an image opened from the keyboard, "Upload to Ombrelo" and "Edit with Pictrove"
// chosen, and the program (a recorder standing in for the AppImage) started with exactly the
// command word and the image's path.
#include "desktop_support.h"
#include "platform/file_manager.h"
#include "platform_support.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;
using namespace pictrove::platform;
using pictrove::testing::Dolphin;
using pictrove::testing::EnvGuard;
using pictrove::testing::Recorder;

class DolphinTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the headless desktop (tests/session/run-headless)");
        PICTROVE_NEED_PROGRAM("dolphin");
        PICTROVE_NEED_PROGRAM("xdotool");
    }

    void context_menu_starts_the_program_with_the_image()
    {
        QTemporaryDir root;
        EnvGuard env;
        env.set("HOME", root.filePath(QStringLiteral("home")));
        env.set("XDG_CONFIG_HOME", root.filePath(QStringLiteral("home/.config")));
        env.set("XDG_DATA_HOME", root.filePath(QStringLiteral("home/.local/share")));
        env.set("XDG_CACHE_HOME", root.filePath(QStringLiteral("home/.cache")));
        env.unset("FLATPAK_ID");
        // The AppImage lives at a path with every character an Exec line must survive.
        const Recorder app(root.filePath(pictrove::testing::ODD_NAME + QStringLiteral("/Pictrove (1).AppImage")),
            root.filePath(QStringLiteral("started")));
        QVERIFY(app.ok());
        env.set("APPIMAGE", app.path());
        QVERIFY(FileManagerIntegration::install().first);

        const QString folder = root.filePath(QStringLiteral("Fotos (2) & $x 'q' \"z\""));
        QVERIFY(QDir().mkpath(folder));
        const QString image = QDir(folder).filePath(QStringLiteral("shot (1) $y.png"));
        QImage pixels(64, 48, QImage::Format_RGB32);
        pixels.fill(Qt::darkCyan);
        QVERIFY(pixels.save(image));

        Dolphin dolphin(image);
        QVERIFY2(!dolphin.wait_for_window().isEmpty(), dolphin.output().constData());

        // The image is selected: the menu key opens its context menu, whose entries KDE gives
        // accelerators ("U"pload to Ombrelo, "E"dit with Pictrove).
        QStringList started;
        const auto recorded = [&] { return !(started = app.wait_started(10000)).isEmpty(); };
        QVERIFY(dolphin.choose(QStringLiteral("u"), recorded));
        QCOMPARE(started, QStringList({app.path(), QStringLiteral("upload"), image}));
        app.clear();
        QVERIFY(dolphin.choose(QStringLiteral("e"), recorded));
        QCOMPARE(started, QStringList({app.path(), QStringLiteral("edit"), image}));
    }
};

QTEST_GUILESS_MAIN(DolphinTest)
#include "test_dolphin.moc"
