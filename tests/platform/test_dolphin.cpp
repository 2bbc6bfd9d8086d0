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
using pictrove::testing::EnvGuard;
using pictrove::testing::Recorder;

namespace {

QString xdotool(const QStringList &arguments)
{
    return pictrove::testing::run(QStringLiteral("xdotool"), arguments, 20000).output.trimmed();
}

}  // namespace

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

        QProcess dolphin;
        QProcessEnvironment dolphin_env = QProcessEnvironment::systemEnvironment();
        dolphin_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        dolphin_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        dolphin_env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        dolphin.setProcessEnvironment(dolphin_env);
        dolphin.setProcessChannelMode(QProcess::MergedChannels);
        dolphin.start(QStringLiteral("dolphin"), {QStringLiteral("--new-window"), QStringLiteral("--select"), image});
        QVERIFY2(dolphin.waitForStarted(10000), qPrintable(dolphin.errorString()));
        const auto stop = qScopeGuard([&] {
            dolphin.terminate();
            if (!dolphin.waitForFinished(10000)) {
                dolphin.kill();
                dolphin.waitForFinished(5000);
            }
        });

        const QString pid = QString::number(dolphin.processId());
        QString window;
        QDeadlineTimer deadline(90000);
        while (window.isEmpty() && !deadline.hasExpired() && dolphin.state() == QProcess::Running) {
            window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
                         .section(QLatin1Char('\n'), 0, 0);
            if (window.isEmpty())
                QTest::qWait(200);
        }
        QVERIFY2(!window.isEmpty(), dolphin.readAll().constData());

        // The image is selected: the menu key opens its context menu, whose entries KDE gives
        // accelerators ("U"pload to Ombrelo, "E"dit with Pictrove).
        const auto choose = [&](const QString &key) {
            for (int attempt = 0; attempt < 4; ++attempt) {
                xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
                QTest::qWait(1000 + attempt * 1000);
                xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Menu")});
                QTest::qWait(1500);
                xdotool({QStringLiteral("key"), key});
                const QStringList started = app.wait_started(10000);
                if (!started.isEmpty())
                    return started;
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            }
            return QStringList();
        };

        QCOMPARE(choose(QStringLiteral("u")), QStringList({app.path(), QStringLiteral("upload"), image}));
        app.clear();
        QCOMPARE(choose(QStringLiteral("e")), QStringList({app.path(), QStringLiteral("edit"), image}));
    }
};

QTEST_GUILESS_MAIN(DolphinTest)
#include "test_dolphin.moc"
