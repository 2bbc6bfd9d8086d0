// Autostart on Linux: the entry's exact lines and mode, the legacy entry, the AppImage copy
// (made only when newer, never from itself, and no ".part" left by a failed copy), the XDG
// folder, and the entry started by an XDG autostart runner (dex) and by GLib's and KDE's
// launchers.
#include "core/paths.h"
#include "desktop_support.h"
#include "platform/autostart.h"
#include "platform/desktop_file.h"
#include "platform_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pictrove;
using namespace pictrove::platform;
using pictrove::testing::DesktopSandbox;
using pictrove::testing::Recorder;

namespace {

QString entry_for(const QString &exec)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Pictrove Desktop\n"
                          "Comment=Screenshot tool with upload functionality\n"
                          "Exec=%1\n"
                          "Icon=camera-photo\n"
                          "Terminal=false\n"
                          "Categories=Utility;Graphics;\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

QString text_of(const QString &path)
{
    return QString::fromUtf8(read_file(path).value_or(QByteArray()));
}

mode_t mode_of(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void set_time(const QString &path, const QDateTime &time)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
}

const QDateTime EARLY(QDate(2024, 1, 1), QTime(8, 0));
const QDateTime LATE(QDate(2024, 6, 1), QTime(8, 0));

}  // namespace

class AutostartTest : public QObject {
    Q_OBJECT

private slots:
    void init() { box_ = std::make_unique<DesktopSandbox>(); }
    void cleanup()
    {
        recorder_.reset();
        box_.reset();
    }

    void development_run_starts_the_executable()
    {
        QVERIFY(!AutostartManager::is_autostart_enabled());
        QVERIFY(AutostartManager::enable_autostart());
        const QString file = box_->path(QStringLiteral("config/autostart/pictrove-desktop.desktop"));
        QCOMPARE(AutostartManager::autostart_file(), file);
        QCOMPARE(text_of(file), entry_for(QLatin1Char('"') + launch_command().first + QLatin1Char('"')));
        QCOMPARE(mode_of(file), mode_t(0755));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Autostart enabled: ") + file));
        QVERIFY(AutostartManager::is_autostart_enabled());
        PICTROVE_NEED_PROGRAM("desktop-file-validate");
        QCOMPARE(pictrove::testing::validation_errors(file), QStringList());
    }

    void folder_follows_xdg_config_home()
    {
        box_->env.unset("XDG_CONFIG_HOME");
        QCOMPARE(
            AutostartManager::autostart_file(), home() + QStringLiteral("/.config/autostart/pictrove-desktop.desktop"));
        box_->env.set("XDG_CONFIG_HOME", QByteArray("not/absolute"));
        QCOMPARE(AutostartManager::autostart_dir(), home() + QStringLiteral("/.config/autostart"));
        // The folder is there as soon as its path was asked for.
        QVERIFY(QFileInfo(AutostartManager::autostart_dir()).isDir());
    }

    void legacy_entry_counts_as_on()
    {
        const QString legacy = QDir(AutostartManager::autostart_dir()).filePath(LEGACY_AUTOSTART_FILE_NAME);
        QVERIFY(write_file(legacy, "[Desktop Entry]\n"));
        QVERIFY(AutostartManager::is_autostart_enabled());
        // refresh looks at the program's own file only.
        AutostartManager::refresh();
        QVERIFY(!QFileInfo::exists(AutostartManager::autostart_file()));
        QVERIFY(QFileInfo::exists(legacy));
        // Switching on writes the new file and removes the legacy one.
        QVERIFY(AutostartManager::toggle_autostart(true));
        QVERIFY(QFileInfo::exists(AutostartManager::autostart_file()));
        QVERIFY(!QFileInfo::exists(legacy));
        // Switching off removes both, logging each.
        QVERIFY(write_file(legacy, "[Desktop Entry]\n"));
        QVERIFY(AutostartManager::toggle_autostart(false));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Autostart disabled: ") + AutostartManager::autostart_file()));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Autostart disabled: ") + legacy));
        QVERIFY(!AutostartManager::is_autostart_enabled());
        // Nothing set up: switching off still succeeds.
        box_->log.mark();
        QVERIFY(AutostartManager::disable_autostart());
        QCOMPARE(box_->log.entries(), QStringList());
    }

    void refresh_rewrites_an_entry_that_is_on()
    {
        AutostartManager::refresh();
        QVERIFY(!QFileInfo::exists(AutostartManager::autostart_file()));
        QVERIFY(write_file(AutostartManager::autostart_file(), "[Desktop Entry]\nExec=/old/build/pictrove\n"));
        AutostartManager::refresh();
        QCOMPARE(text_of(AutostartManager::autostart_file()),
            entry_for(QLatin1Char('"') + launch_command().first + QLatin1Char('"')));
    }

    void flatpak_runs_through_flatpak()
    {
        box_->env.set("FLATPAK_ID", QByteArray("com.ombrelo.Pictrove"));
        QVERIFY(AutostartManager::enable_autostart());
        QCOMPARE(
            text_of(AutostartManager::autostart_file()), entry_for(QStringLiteral("flatpak run com.ombrelo.Pictrove")));
    }

    void a_text_that_would_break_the_entry_is_refused()
    {
        box_->env.set("FLATPAK_ID", QByteArray("com.ombrelo.Pictrove\nExec=/bin/evil"));
        QVERIFY(!AutostartManager::enable_autostart());
        QVERIFY2(
            box_->log.has(QStringLiteral(
                "ERROR - Failed to enable autostart: Pfad enthält Steuerzeichen und passt in keinen Desktop-Eintrag")),
            box_->log.dump());
        QVERIFY(!QFileInfo::exists(AutostartManager::autostart_file()));

        // A home folder whose copy could not stand in the entry: no copy is made either.
        box_->env.unset("FLATPAK_ID");
        const QString home = box_->path(QStringLiteral("line\nbreak"));
        QVERIFY(QDir().mkpath(home));
        box_->env.set("HOME", home);
        const QString download = box_->path(QStringLiteral("Downloads/P.AppImage"));
        QVERIFY(write_file(download, "#!/bin/sh\n"));
        box_->env.set("APPIMAGE", download);
        QVERIFY(!AutostartManager::enable_autostart());
        QVERIFY(!QFileInfo::exists(AutostartManager::appimage_copy()));
        QVERIFY(!QFileInfo::exists(AutostartManager::autostart_file()));
    }

    void appimage_is_started_from_its_copy()
    {
        const QString download = box_->path(QStringLiteral("Downloads/Pictrove-1.2.0.AppImage"));
        QVERIFY(write_file(download, "#!/bin/sh\n# version 1\n"));
        set_time(download, EARLY);
        box_->env.set("APPIMAGE", download);
        const QString copy = home() + QStringLiteral("/.local/bin/pictrove-desktop.AppImage");
        QCOMPARE(AutostartManager::appimage_copy(), copy);

        QVERIFY(AutostartManager::enable_autostart());
        QCOMPARE(read_file(copy), read_file(download));
        QCOMPARE(mode_of(copy), mode_t(0755));
        QCOMPARE(QFileInfo(copy).lastModified(), EARLY);
        QVERIFY2(
            box_->log.has(QStringLiteral("INFO - Autostart: kopiere ") + download + QStringLiteral(" nach ") + copy),
            box_->log.dump());
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
        QCOMPARE(text_of(AutostartManager::autostart_file()), entry_for(QLatin1Char('"') + copy + QLatin1Char('"')));

        // An older AppImage does not replace the copy.
        QVERIFY(write_file(download, "#!/bin/sh\n# older\n"));
        set_time(download, EARLY.addDays(-1));
        box_->log.mark();
        AutostartManager::refresh();
        QCOMPARE(read_file(copy), std::optional<QByteArray>("#!/bin/sh\n# version 1\n"));
        QVERIFY(!box_->log.has_prefix(QStringLiteral("INFO - Autostart: kopiere")));

        // A newer one does, at the next start with autostart on.
        QVERIFY(write_file(download, "#!/bin/sh\n# version 2\n"));
        set_time(download, LATE);
        AutostartManager::refresh();
        QCOMPARE(read_file(copy), std::optional<QByteArray>("#!/bin/sh\n# version 2\n"));
        QCOMPARE(QFileInfo(copy).lastModified(), LATE);

        // Started from the copy itself: no copy is made.
        box_->env.set("APPIMAGE", copy);
        set_time(copy, LATE.addDays(1));
        box_->log.mark();
        QVERIFY(AutostartManager::enable_autostart());
        QVERIFY(!box_->log.has_prefix(QStringLiteral("INFO - Autostart: kopiere")));
        QCOMPARE(text_of(AutostartManager::autostart_file()), entry_for(QLatin1Char('"') + copy + QLatin1Char('"')));
        // APPIMAGE naming no file: the running executable, as in any other build.
        box_->env.set("APPIMAGE", box_->path(QStringLiteral("gone.AppImage")));
        QVERIFY(AutostartManager::enable_autostart());
        QCOMPARE(text_of(AutostartManager::autostart_file()),
            entry_for(QLatin1Char('"') + launch_command().first + QLatin1Char('"')));
    }

    void failed_copy_leaves_no_part_file()
    {
        const QString download = box_->path(QStringLiteral("Downloads/P.AppImage"));
        QVERIFY(write_file(download, QByteArray(3 << 20, 'x')));
        box_->env.set("APPIMAGE", download);
        const QString copy = AutostartManager::appimage_copy();

        // Stopped under way (the window stops it when it closes).
        const std::atomic_bool cancelled {true};
        QVERIFY(!AutostartManager::enable_autostart(&cancelled));
        QVERIFY2(
            box_->log.has(QStringLiteral("ERROR - Failed to enable autostart: Kopie abgebrochen")), box_->log.dump());
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(!QFileInfo::exists(AutostartManager::autostart_file()));

        // The rename onto the copy fails (a folder is in the way, older than the AppImage).
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/in-the-way")));
        set_time(download, QDateTime::currentDateTime().addDays(1));
        box_->log.mark();
        QVERIFY(!AutostartManager::enable_autostart());
        QVERIFY(box_->log.has_prefix(QStringLiteral("ERROR - Failed to enable autostart: ") + copy));
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
    }

    void entry_runs_through_glib_and_kde_from_an_odd_home()
    {
        // A home folder whose path holds blanks, parentheses, $, &, quotes and a backslash: the
        // copy, and with it the Exec line, lives there.
        const QString odd_home = box_->path(pictrove::testing::ODD_NAME + QStringLiteral("/home"));
        const QString copy = enable_from_home(odd_home);
        const QString file = AutostartManager::autostart_file();
        QCOMPARE(file, odd_home + QStringLiteral("/.config/autostart/pictrove-desktop.desktop"));

        PICTROVE_NEED_PROGRAM("desktop-file-validate");
        QCOMPARE(pictrove::testing::validation_errors(file), QStringList());

        PICTROVE_NEED_PROGRAM("gio");
        auto started = pictrove::testing::run(QStringLiteral("gio"), {QStringLiteral("launch"), file});
        QVERIFY2(started.exit_code == 0, qPrintable(started.output));
        QCOMPARE(recorder_->wait_started(), QStringList({copy}));

        // KDE's, as Plasma starts autostart entries.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("kioclient5 needs the headless desktop (tests/session/run-headless)");
        PICTROVE_NEED_PROGRAM("kioclient5");
        recorder_->clear();
        started = pictrove::testing::run(QStringLiteral("kioclient5"), {QStringLiteral("exec"), file});
        QVERIFY2(started.exit_code == 0, qPrintable(started.output));
        QCOMPARE(recorder_->wait_started(), QStringList({copy}));
    }

    void entry_runs_through_dex()
    {
        // dex parses Exec lines itself and takes no backslash escapes inside quotes, so its home
        // folder holds blanks, parentheses, &, an apostrophe, ; and #, but no $, ", ` or \.
        const QString home = box_->path(QStringLiteral("Meine Dateien (2) & it's;#/home"));
        const QString copy = enable_from_home(home);
        PICTROVE_NEED_PROGRAM("dex");
        // dex expands variables in its search path, so it looks through a plain link.
        const QString plain = box_->path(QStringLiteral("autostart"));
        QVERIFY(QFile::link(AutostartManager::autostart_dir(), plain));
        const auto started =
            pictrove::testing::run(QStringLiteral("dex"), {QStringLiteral("-a"), QStringLiteral("-s"), plain});
        QVERIFY2(started.exit_code == 0, qPrintable(started.output));
        QCOMPARE(recorder_->wait_started(), QStringList({copy}));
    }

private:
    QString home() const { return box_->path(QStringLiteral("home")); }

    // Switches autostart on for an AppImage (a recorder) with `home` as the home folder; the
    // copy's path.
    QString enable_from_home(const QString &home)
    {
        [&] { QVERIFY(QDir().mkpath(home)); }();
        box_->env.set("HOME", home);
        box_->env.unset("XDG_CONFIG_HOME");
        recorder_ = std::make_unique<Recorder>(
            box_->path(QStringLiteral("Downloads/Pictrove.AppImage")), box_->path(QStringLiteral("started")));
        box_->env.set("APPIMAGE", recorder_->path());
        const QString copy = home + QStringLiteral("/.local/bin/pictrove-desktop.AppImage");
        [&] {
            QVERIFY(recorder_->ok());
            QVERIFY(AutostartManager::enable_autostart());
            QVERIFY(QFileInfo(copy).isExecutable());
        }();
        return copy;
    }

    std::unique_ptr<DesktopSandbox> box_;
    std::unique_ptr<Recorder> recorder_;
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "test_autostart.moc"
