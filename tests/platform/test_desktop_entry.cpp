// The desktop entries written at start: KWin's permission entry for the packaged build on KDE,
// the program's entry and icon for an AppImage, nothing inside a Flatpak; each validated and the
// program's entry started by GLib's and KDE's launchers.
#include "capture/sources/kwin_screenshot.h"
#include "desktop_support.h"
#include "platform/desktop_file.h"
#include "platform/linux/desktop_entries.h"
#include "platform/platform.h"
#include "platform_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;
using namespace pictrove::platform;
using pictrove::testing::DesktopSandbox;
using pictrove::testing::FakeTools;
using pictrove::testing::Recorder;

namespace {

// Runs ensure_desktop_entry against a throwaway desktop and checks the files, log lines and cache
// rebuilds that follow. Before each test init builds a new sandbox with KDE as the desktop and an
// icon to install; a test then changes environment variables and passes a DesktopSetup from
// setup(). The rebuild hook in that setup only raises rebuilds_, which lets a test tell a written
// entry from one left alone. The target paths depend on the environment, so variables have to be
// set before the call they are meant for.
const QString EXECUTABLE = QStringLiteral("/opt/Pictrove Desktop/bin/pictrove");
const QByteArray ICON = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";

QDateTime mtime(const QString &path)
{
    return QFileInfo(path).lastModified();
}

// Moves the file's time far into the past, so that a rewrite shows even when it follows within the
// clock's resolution. ReadWrite opens the file without truncating it. A failed QVERIFY leaves only
// this helper, not the calling test, though the test still counts as failed.
void set_old_time(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), QFileDevice::FileModificationTime));
}

}  // namespace

class DesktopEntryTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs all test functions on one object, so the sandbox and the counter must be renewed
    // here or they would carry over.
    void init()
    {
        box_ = std::make_unique<DesktopSandbox>();
        box_->env.set("XDG_CURRENT_DESKTOP", QByteArray("KDE"));
        QVERIFY(write_file(icon_source(), ICON));
        rebuilds_ = 0;
    }
    // Destroys the old sandbox before the next init. Otherwise make_unique would build the new one
    // first, and the old one's destructor would run after it.
    void cleanup() { box_.reset(); }

    void kwin_entry_for_the_packaged_build_on_kde()
    {
        // A development run writes none, nor does a packaged run outside KDE.
        ensure_desktop_entry(setup(false));
        box_->env.set("XDG_CURRENT_DESKTOP", QByteArray("GNOME"));
        ensure_desktop_entry(setup(true));
        // Even the folder must be absent, which shows that neither call got as far as writing an
        // entry.
        QVERIFY(!QFileInfo::exists(applications_dir()));
        QCOMPARE(rebuilds_, 0);

        // Packaged on KDE (in any case, among other names): the entry, the icon and one rebuild;
        // no program entry without an AppImage.
        box_->env.set("XDG_CURRENT_DESKTOP", QByteArray("ubuntu:kde"));
        ensure_desktop_entry(setup(true));
        const QString entry = kwin_entry();
        // Comparing optionals keeps a missing file apart from an empty one: read_file then gives
        // no value and the check fails.
        QCOMPARE(read_file(entry), std::optional<QByteArray>(kwin::desktop_entry(EXECUTABLE, icon_target()).toUtf8()));
        QCOMPARE(read_file(icon_target()), std::optional<QByteArray>(ICON));
        QCOMPARE(QDir(applications_dir()).entryList(QDir::Files), QStringList({KWIN_ENTRY}));
        QCOMPARE(rebuilds_, 1);
        // A plain condition drops just this check when the validator is absent; a skip would end
        // the function and lose the steps below.
        if (pictrove::testing::installed(QStringLiteral("desktop-file-validate")))
            QCOMPARE(pictrove::testing::validation_errors(entry), QStringList());

        // A second start with the same executable leaves the file alone and rebuilds nothing.
        set_old_time(entry);
        // Read back from the file instead of reusing the constant, so rounding by the file system
        // can't cause a difference.
        const QDateTime before = mtime(entry);
        ensure_desktop_entry(setup(true));
        QCOMPARE(mtime(entry), before);
        QCOMPARE(rebuilds_, 1);

        // The next AppImage mount path: the entry follows it.
        ensure_desktop_entry(setup(true, QStringLiteral("/tmp/.mount_PictroAB/usr/bin/pictrove")));
        // The path is quoted although it has no character that needs it. Dereferencing the result
        // relies on the entry left by the steps above.
        QVERIFY(read_file(entry)->contains("Exec=\"/tmp/.mount_PictroAB/usr/bin/pictrove\"\n"));
        QCOMPARE(rebuilds_, 2);

        // Without a known executable there is nothing to authorise.
        QVERIFY(remove_file(entry));
        // An empty name makes setup() leave the executable at its default. The entry was removed
        // first, so any write would show up as an existing file.
        ensure_desktop_entry(setup(true, QString()));
        QVERIFY(!QFileInfo::exists(entry));
    }

    void appimage_gets_its_entry_and_icon()
    {
        // The blank and parentheses in the file name force quoting, which the launchers below then
        // have to undo correctly.
        const Recorder app(QDir(box_->path(pictrove::testing::ODD_NAME)).filePath(QStringLiteral("P (1).AppImage")),
            box_->path(QStringLiteral("started")));
        QVERIFY(app.ok());
        box_->env.set("APPIMAGE", app.path());
        // A packaged AppImage outside KDE: the program's entry alone.
        box_->env.set("XDG_CURRENT_DESKTOP", QByteArray("GNOME"));
        ensure_desktop_entry(setup(true));

        const QString entry = QDir(applications_dir()).filePath(APP_ID + QStringLiteral(".desktop"));
        // Built with the same function the entry writer uses, so the comparison below checks where
        // the argument goes; the launchers check that its quoting can be read.
        const QString exec = exec_argument(app.path(), true);
        // The call to arg with several strings replaces all markers in one pass, so a percent sign
        // with a digit inside a path isn't taken for another marker. %1 stands in three Exec
        // lines, and %F stays because no digit follows the sign.
        QCOMPARE(QString::fromUtf8(read_file(entry).value_or(QByteArray())),
            QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Pictrove Desktop\n"
                           "GenericName=Screenshot-Uploader\n"
                           "Comment=Bildschirmfotos aufnehmen und zu Ombrelo hochladen\n"
                           "Exec=%1\n"
                           "Icon=%2\n"
                           "Terminal=false\n"
                           "Categories=Utility;Graphics;\n"
                           "Keywords=screenshot;upload;ombrelo;pictrove;\n"
                           "StartupWMClass=%3\n"
                           "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;\n"
                           "Actions=Edit;Upload;\n"
                           "\n"
                           "[Desktop Action Edit]\n"
                           "Name=Edit with Pictrove\n"
                           "Name[de]=Mit Pictrove bearbeiten\n"
                           "Exec=%1 edit %F\n"
                           "\n"
                           "[Desktop Action Upload]\n"
                           "Name=Upload to Ombrelo\n"
                           "Name[de]=Zu Ombrelo hochladen\n"
                           "Exec=%1 upload %F\n")
                .arg(exec, icon_target(), APP_NAME));
        QCOMPARE(read_file(icon_target()), std::optional<QByteArray>(ICON));
        QVERIFY2(box_->log.has(QStringLiteral("INFO - Desktop-Eintrag angelegt: ") + entry), box_->log.dump());
        QCOMPARE(rebuilds_, 1);

        // Unchanged text: not rewritten, no log line, no rebuild.
        set_old_time(entry);
        const QDateTime before = mtime(entry);
        // The first run has already logged this line, so the search below must cover only what
        // comes after the mark.
        box_->log.mark();
        ensure_desktop_entry(setup(true));
        QCOMPARE(mtime(entry), before);
        QVERIFY(!box_->log.has_prefix(QStringLiteral("INFO - Desktop-Eintrag angelegt")));
        QCOMPARE(rebuilds_, 1);

        PICTROVE_NEED_PROGRAM("desktop-file-validate");
        QCOMPARE(pictrove::testing::validation_errors(entry), QStringList());

        // GLib's launcher starts the AppImage at exactly its path.
        PICTROVE_NEED_PROGRAM("gio");
        auto launched = pictrove::testing::run(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
        QVERIFY2(launched.exit_code == 0, qPrintable(launched.output));
        // A launcher can return before the program has run, so its exit code isn't enough; the
        // recorded start shows which path was really used.
        QCOMPARE(app.wait_started(), QStringList({app.path()}));

        // So does KDE's.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("kioclient5 needs the headless desktop (tests/session/run-headless)");
        PICTROVE_NEED_PROGRAM("kioclient5");
        // Without this the start recorded for GLib's launcher would also satisfy the check for
        // KDE's.
        app.clear();
        launched = pictrove::testing::run(QStringLiteral("kioclient5"), {QStringLiteral("exec"), entry});
        QVERIFY2(launched.exit_code == 0, qPrintable(launched.output));
        QCOMPARE(app.wait_started(), QStringList({app.path()}));
    }

    void xdg_data_folder_defaults_to_the_home_folder()
    {
        box_->env.unset("XDG_DATA_HOME");
        QCOMPARE(applications_dir(), box_->path(QStringLiteral("home/.local/share/applications")));
        // A relative value is treated as if the variable were unset.
        box_->env.set("XDG_DATA_HOME", QByteArray("relative/data"));
        QCOMPARE(applications_dir(), box_->path(QStringLiteral("home/.local/share/applications")));
        box_->env.set("APPIMAGE", QByteArray("/opt/P.AppImage"));
        // APPIMAGE is enough for the program's entry; the build needn't be marked as packaged.
        ensure_desktop_entry(setup(false));
        QVERIFY(QFileInfo::exists(
            box_->path(QStringLiteral("home/.local/share/applications/")) + APP_ID + QStringLiteral(".desktop")));
    }

    // APPIMAGE, a packaged build and KDE from init would each lead to a file, but FLATPAK_ID
    // overrides them all. Checking the whole data folder covers the icon too.
    void flatpak_writes_nothing()
    {
        box_->env.set("FLATPAK_ID", APP_ID);
        box_->env.set("APPIMAGE", QByteArray("/opt/P.AppImage"));
        ensure_desktop_entry(setup(true));
        QVERIFY(!QFileInfo::exists(data()));
        QCOMPARE(rebuilds_, 0);
    }

    void icon_follows_its_source()
    {
        box_->env.set("APPIMAGE", QByteArray("/opt/P.AppImage"));
        ensure_desktop_entry(setup(false));
        QCOMPARE(read_file(icon_target()), std::optional<QByteArray>(ICON));
        // A changed icon replaces the installed one.
        QVERIFY(write_file(icon_source(), "<svg/>"));
        // The icon's path stays the same, so the change has to be found in its content, not in the
        // entry's text.
        ensure_desktop_entry(setup(false));
        QCOMPARE(read_file(icon_target()), std::optional<QByteArray>("<svg/>"));
        // No icon anywhere: the entry names the application id.
        QVERIFY(remove_file(icon_source()));
        QVERIFY(remove_file(icon_target()));
        QCOMPARE(install_icon(icon_source()), std::nullopt);
        ensure_desktop_entry(setup(false));
        const QString entry = QDir(applications_dir()).filePath(APP_ID + QStringLiteral(".desktop"));
        // The line breaks on both sides match the whole line. The earlier entry named the icon's
        // path, so this also shows that the entry was rewritten.
        QVERIFY(read_file(entry)->contains("\nIcon=" + APP_ID.toUtf8() + "\n"));
    }

    // The icon, the KWin entry and the program's entry each fail with a warning of their own: one
    // failure doesn't stop the next step, and no exception reaches the caller. Nothing was
    // written, so no rebuild follows.
    void failures_are_warnings()
    {
        // A file where the data folder should be.
        QVERIFY(write_file(data(), "not a folder"));
        box_->env.set("APPIMAGE", QByteArray("/opt/P.AppImage"));
        ensure_desktop_entry(setup(true));
        QVERIFY2(box_->log.has_prefix(QStringLiteral("WARNING - Symbol nicht abgelegt: ")), box_->log.dump());
        QVERIFY(box_->log.has_prefix(QStringLiteral("WARNING - Freigabe fuer KWin nicht angelegt: ")));
        QVERIFY(box_->log.has_prefix(QStringLiteral("WARNING - Desktop-Eintrag nicht angelegt: ")));
        QCOMPARE(rebuilds_, 0);
    }

    // Written as it is, the line break would turn the rest of the path into a second Exec line.
    // The refusal becomes a warning and no file is created.
    void a_path_that_would_break_the_entry_is_refused()
    {
        box_->env.set("APPIMAGE", QByteArray("/tmp/P.AppImage\nExec=/bin/evil"));
        ensure_desktop_entry(setup(false));
        QVERIFY2(box_->log.has(
                     QStringLiteral("WARNING - Desktop-Eintrag nicht angelegt: Pfad enthält Steuerzeichen und passt "
                                    "in keinen Desktop-Eintrag")),
            box_->log.dump());
        QVERIFY(!QFileInfo::exists(QDir(applications_dir()).filePath(APP_ID + QStringLiteral(".desktop"))));
    }

    void cache_rebuild_starts_the_newest_builder()
    {
        FakeTools tools;
        // Limits the search to the fake tools, so a builder installed on the machine can't be
        // started.
        box_->env.set("PATH", tools.bin());
        rebuild_application_cache();  // none there: nothing happens
        tools.add(QStringLiteral("kbuildsycoca5"));
        rebuild_application_cache();
        // The builder runs as a separate process, so the check polls for up to ten seconds instead
        // of looking once.
        QTRY_VERIFY_WITH_TIMEOUT(tools.called(QStringLiteral("kbuildsycoca5")), 10000);
        QCOMPARE(tools.arguments(QStringLiteral("kbuildsycoca5")), QStringList());
        // Both builders are now present, and the version 6 one has to be started.
        tools.add(QStringLiteral("kbuildsycoca6"));
        rebuild_application_cache();
        QTRY_VERIFY_WITH_TIMEOUT(tools.called(QStringLiteral("kbuildsycoca6")), 10000);
    }

private:
    DesktopSetup setup(bool packaged, const QString &executable = EXECUTABLE)
    {
        DesktopSetup s;
        s.packaged = packaged;
        if (!executable.isEmpty())
            s.executable = executable;
        s.icon_source = icon_source();
        // Counts the request instead of starting a real cache builder.
        s.rebuild_cache = [this] { ++rebuilds_; };
        return s;
    }
    QString data() const { return box_->path(QStringLiteral("data")); }
    QString icon_source() const { return box_->path(QStringLiteral("resources/pictrove.svg")); }
    // Spelled out here instead of asking install_icon, so the tests also check where the icon is
    // placed.
    QString icon_target() const
    {
        return data() + QStringLiteral("/icons/hicolor/scalable/apps/") + APP_ID + QStringLiteral(".svg");
    }
    QString kwin_entry() const { return QDir(applications_dir()).filePath(KWIN_ENTRY); }

    std::unique_ptr<DesktopSandbox> box_;
    int rebuilds_ = 0;
};

// Runs without a GUI application, so only the kioclient5 step asks for a display.
QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "test_desktop_entry.moc"
