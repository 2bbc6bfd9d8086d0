// The main window's side of the desktop integration: autostart and the Dolphin entries
// refreshed at start on a worker thread (a long AppImage copy neither holds up the window nor
// outlives it), and autostart switched with its log line or warning.
#include "core/paths.h"
#include "platform/autostart.h"
#include "platform/desktop_file.h"
#include "platform/desktop_support.h"
#include "platform/file_manager.h"
#include "shell/main_window.h"
#include "support/testmain.h"

#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace pictrove;
using namespace pictrove::platform;
using pictrove::testing::DesktopSandbox;

class WindowDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        box_ = std::make_unique<DesktopSandbox>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, box_->path(QStringLiteral("config")));
        warnings_.clear();
    }
    void cleanup() { box_.reset(); }

    void start_refreshes_what_is_set_up()
    {
        // Nothing set up: nothing appears.
        {
            PictroveWindow w(services());
            w.show_on_start();
            QVERIFY(w.wait_for_desktop_tasks(60000));
        }
        QVERIFY(!AutostartManager::is_autostart_enabled());
        QVERIFY(!QFileInfo::exists(FileManagerIntegration::service_menu_file()));

        // Entries of an earlier version of this build: both are brought up to date.
        const QString command = FileManagerIntegration::get_executable_path();
        QVERIFY(write_file(AutostartManager::autostart_file(), "[Desktop Entry]\nExec=/old/pictrove\n"));
        QVERIFY(write_file(FileManagerIntegration::service_menu_file(),
            ("[Desktop Action EditWithPictrove]\nExec=" + command +
                " edit %F\n[Desktop Action "
                "UploadToOmbrelo]\nExec=" +
                command + " upload %F\n")
                .toUtf8()));
        {
            PictroveWindow w(services());
            w.show_on_start();
            QVERIFY(w.wait_for_desktop_tasks(60000));
        }
        const std::optional<QByteArray> autostart = read_file(AutostartManager::autostart_file());
        QVERIFY(autostart && autostart->contains("\nExec=" + command.toUtf8() + "\n"));
        QCOMPARE(read_file(FileManagerIntegration::service_menu_file()),
            std::optional<QByteArray>(FileManagerIntegration::service_menu().toUtf8()));
    }

    void a_long_appimage_copy_runs_beside_the_window_and_stops_with_it()
    {
        // A large (sparse) AppImage and autostart on: the start refreshes the copy.
        const QString appimage = box_->path(QStringLiteral("Pictrove.AppImage"));
        {
            const int fd = ::open(QFile::encodeName(appimage).constData(), O_CREAT | O_WRONLY, 0755);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, off_t(4) << 30), 0);
            ::close(fd);
        }
        box_->env.set("APPIMAGE", appimage);
        QVERIFY(write_file(AutostartManager::autostart_file(), "[Desktop Entry]\nExec=/old/pictrove\n"));
        {
            PictroveWindow w(services());
            w.show_on_start();
            // show_on_start came back while the copy is still under way.
            QVERIFY(!w.wait_for_desktop_tasks(0));
        }
        // Closing the window stopped it and left no partial copy.
        QVERIFY2(
            box_->log.has(QStringLiteral("ERROR - Failed to enable autostart: Kopie abgebrochen")), box_->log.dump());
        const QString copy = AutostartManager::appimage_copy();
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
        QVERIFY(!QFileInfo::exists(copy));
    }

    void switching_autostart()
    {
        PictroveWindow w(services());
        w.set_autostart(true);
        QTRY_VERIFY_WITH_TIMEOUT(box_->log.has(QStringLiteral("INFO - System-Autostart aktiviert")), 30000);
        QVERIFY(AutostartManager::is_autostart_enabled());
        w.set_autostart(false);
        QTRY_VERIFY_WITH_TIMEOUT(box_->log.has(QStringLiteral("INFO - System-Autostart deaktiviert")), 30000);
        QVERIFY(!AutostartManager::is_autostart_enabled());
        QVERIFY(warnings_.isEmpty());

        // A file where the autostart folder should be: the warning box.
        QVERIFY(QDir(box_->path(QStringLiteral("config/autostart"))).removeRecursively());
        QVERIFY(write_file(box_->path(QStringLiteral("config/autostart")), "not a folder"));
        w.set_autostart(true);
        QTRY_COMPARE_WITH_TIMEOUT(
            warnings_, QStringList({QStringLiteral("Autostart: Autostart konnte nicht eingeschaltet werden.")}), 30000);
    }

private:
    WindowServices services()
    {
        WindowServices s = WindowServices::defaults();
        s.quit = [] {};
        s.open_url = [](const QString &) { return true; };
        s.warn = [this](QWidget *, const QString &title, const QString &text) { warnings_ << title + ": " + text; };
        return s;
    }

    std::unique_ptr<DesktopSandbox> box_;
    QStringList warnings_;
};

PICTROVE_TEST_MAIN_OFFSCREEN(WindowDesktopTest)
#include "test_window_desktop.moc"
