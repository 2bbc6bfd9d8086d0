// The main window's update banner offscreen, with the real update worker against the local
// service serving an update folder signed with this build's test key; the browser, the message
// boxes, the installation and the quit are the test's.
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "service/account.h"
#include "shell/main_window.h"
#include "shell/signed_in.h"
#include "support/testmain.h"
#include "theme/theme.h"
#include "update/worker.h"
#include "update_fixture.h"

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <stdexcept>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// The site's file entry, the fault paths and the expected download path are built from this one
// name, so the tests that break or delay the file stay in step with what the site serves.
const QString FILE_NAME = QStringLiteral("Pictrove-9.9.9.AppImage");

// Hidden actions count as not offered, so a check that an entry is missing holds whether the
// window leaves the action out or only hides it.
QStringList entries(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible())
            out << action->text();
    }
    return out;
}

// The log is read afresh on each call, so a polling check sees new lines. A log that can't be
// opened reads as empty, and the poll simply goes on.
QString log_text()
{
    QFile f(log_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// What the fake services saw and what they answer.
struct UpdateFakes {
    QString folder;  // where downloads go
    // services() appends the channel and "/latest.json" to this for each worker.
    QString manifest_base;
    // Counts checks and downloads alike: an automatic update that runs through makes two workers,
    // a check that only shows the banner makes one.
    int workers = 0;
    // One entry per worker, in the order they were made.
    QStringList channels;
    bool installable = true;
    // Paths whose installation was started without an exception. A throwing install_answer leaves
    // this list as it was.
    QStringList installed;
    // Runs in place of the installer. By default it returns and so counts as success; a test makes
    // it throw to play an installation that can't start.
    std::function<void(const QString &)> install_answer = [](const QString &) {};
    int quits = 0;
    QStringList opened;
    QStringList informed;
    QStringList warnings;
    // Atomic because the fake upload polls it in a blocking loop while the test's own thread goes
    // on and sets it later.
    std::atomic<bool> upload_may_end {true};
};

// Drives a real PictroveWindow through its update cycle: a check, the banner, the download, the
// installation and the quit. initTestCase() starts one signed update site for the whole run, and
// init() gives each test empty settings, an empty download folder, nothing published and new
// fakes. A test then publishes a manifest or adds a fault, sets its fakes, and only then builds
// the window from services(). Most work ends in a worker thread or a timer, so results are polled,
// and a test waits for update_worker() to become null before it asks for another check.
class WindowUpdateTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Shared by the whole run and emptied in init(), so a file found here was left by the current
    // test.
    QTemporaryDir downloads_;
    SigningKey key_;
    // One server for the whole run. What is published and which faults are set would carry over to
    // the next test if init() did not clear them.
    std::unique_ptr<UpdateSite> site_;
    QByteArray content_;
    // The description of the release file as add_file() returned it; publish() puts it into each
    // manifest.
    QJsonObject entry_;
    // Shared with the lambdas of services(), which hold their own reference. A service called late
    // still finds its object after init() has put a new one here.
    std::shared_ptr<UpdateFakes> fakes_;

    // The lambdas capture the local pointer and not this, so they stay tied to the fakes of the
    // test that built the window. Values such as installable are read at the time of the call, so
    // a test may change them after this returns.
    WindowServices services()
    {
        auto f = fakes_;
        WindowServices s;
        // Asks for an upload right away, so take_screenshot() reaches the upload with no user
        // input.
        s.capture = [](const QString &, bool, Config &, const QString &, bool) {
            QImage image(32, 32, QImage::Format_RGB32);
            image.fill(Qt::red);
            return CaptureResult {image, UPLOAD};
        };
        s.edit = [](const QImage &image, Config &, const QString &) { return CaptureResult {image, UPLOAD}; };
        // Holds the upload open until the test lets it end. The cancel flag is checked too,
        // otherwise a window that gives up its upload would wait here for good. The 20 ms sleep
        // keeps the wait from using a whole core.
        s.upload = [f](const QString &, const std::optional<Account> &, bool, const std::atomic_bool &cancelled) {
            while (!f->upload_may_end && !cancelled)
                QThread::msleep(20);
            return UploadResult {true, QStringLiteral("https://ombrelo.test/AbC")};
        };
        s.recognize = [](const QImage &) { return QString(); };
        s.set_clipboard = [](const QString &, std::function<void(bool)> done) { done(true); };
        s.open_url = [f](const QString &url) {
            f->opened << url;
            return true;
        };
        s.make_login_worker = [](const QString &, bool) -> LoginWorker * { return nullptr; };
        s.save_file_dialog = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
        s.open_file_dialog = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
        s.warn = [f](QWidget *, const QString &title, const QString &text) { f->warnings << title + ": " + text; };
        s.inform = [f](QWidget *, const QString &title, const QString &text) { f->informed << title + ": " + text; };
        s.quit = [f] { ++f->quits; };
        // The worker is the real one; only its address and folder are changed. Both are set before
        // it is returned, so they are in place before the window can start it.
        s.make_update_worker = [f](const std::optional<update::Release> &release, const QString &channel) {
            ++f->workers;
            f->channels << channel;
            auto *worker = new update::UpdateWorker(release, channel);
            // For the channel "ptb" this gives the site's base followed by "/ptb/latest.json".
            worker->manifest_address = f->manifest_base + QLatin1Char('/') + channel + QStringLiteral("/latest.json");
            worker->folder = f->folder;
            return worker;
        };
        s.can_install = [f] { return f->installable; };
        // The answer comes first: if it throws, the path is not recorded and the exception goes on
        // to the window.
        s.install = [f](const QString &path) {
            f->install_answer(path);
            f->installed << path;
        };
        return s;
    }

    static QLabel *banner_label(PictroveWindow &w) { return w.update_banner()->findChild<QLabel *>(); }
    // value() gives a null pointer when there is no button at that index, where operator[] would
    // be out of range.
    static QPushButton *banner_button(PictroveWindow &w, const QString &object_name, int index = 0)
    {
        return w.update_banner()->findChildren<QPushButton *>(object_name).value(index);
    }
    static QPushButton *action_button(PictroveWindow &w) { return banner_button(w, QStringLiteral("primaryButton")); }
    // The notes and the later button share one object name and are told apart by their order in
    // the banner. Another link button placed before them would shift both indexes.
    static QPushButton *notes_button(PictroveWindow &w) { return banner_button(w, QStringLiteral("linkButton"), 0); }
    static QPushButton *later_button(PictroveWindow &w) { return banner_button(w, QStringLiteral("linkButton"), 1); }

    // Builds a release for tests that hand it straight to update_found(), with no manifest fetched
    // and no signature involved.
    static update::Release release(const QString &version, const QString &channel = QStringLiteral("stable"))
    {
        update::Release r;
        r.version = version;
        r.channel = channel;
        r.file = {FILE_NAME, QStringLiteral("https://cdn.example/") + FILE_NAME, 10, QString(64, QLatin1Char('0'))};
        return r;
    }

    // Signs with this build's own test key. The version is independent of the file: any version
    // offers the same entry_, so publishing APP_VERSION gives a valid manifest with nothing newer
    // in it.
    void publish(const QString &version, const QString &channel = QStringLiteral("stable"))
    {
        site_->publish(channel, manifest_json(version, channel, entry_), key_);
    }

    void need_network()
    {
        if (!key_.valid())
            QSKIP("this build has no update test key (openssl was missing when it was configured)");
    }

private slots:
    // Runs once, before the first init(), which already needs the site. If the server can't start,
    // the failed check here keeps QtTest from running the tests at all.
    void initTestCase()
    {
        key_ = build_test_key();
        site_ = std::make_unique<UpdateSite>();
        QVERIFY2(site_->start(), qPrintable(site_->error()));
        // The bytes are kept so that the downloaded file can be compared with them in full.
        content_ = release_bytes(200000);
        entry_ = site_->add_file(FILE_NAME, content_);
    }

    // The order counts: the configuration paths are redirected first, so that removing the account
    // and clearing the settings hit the temporary folder and not the files of whoever runs the
    // tests.
    void init()
    {
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QFile::remove(account_file_path());
        QSettings(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP).clear();
        // With this variable set the window turns its update functions off. It may come from the
        // surrounding environment, or from a test that failed before its own cleanup.
        qunsetenv("FLATPAK_ID");
        // New fakes bring all counters and lists back to zero and the answers back to their
        // defaults.
        fakes_ = std::make_shared<UpdateFakes>();
        fakes_->folder = downloads_.path();
        fakes_->manifest_base = site_->base();
        for (const QString &name : QDir(downloads_.path()).entryList(QDir::Files))
            QFile::remove(downloads_.filePath(name));
        // With nothing published a check finds nothing newer, which is the starting point for
        // tests that publish no release themselves.
        site_->unpublish(QStringLiteral("stable"));
        site_->unpublish(QStringLiteral("ptb"));
        site_->server().clear_faults();
        // Logging is reset before the file is removed and set up again after it, so log_text()
        // holds only lines written since this point.
        reset_logging_for_tests();
        QFile::remove(log_path());
        setup_logging();
    }

    // Feeds releases directly into the window, so neither the network nor the test key is needed.
    // The window has to be shown, because a child of a hidden window never reports isVisible().
    void banner_shows_a_found_release()
    {
        PictroveWindow w(services());
        w.show();
        QVERIFY(w.update_banner()->isHidden());
        // Taken while the banner is still hidden; the end of the test expects exactly this height
        // again.
        const int before = w.height();
        w.update_found(release(QStringLiteral("9.9.9")), false);
        QVERIFY(w.update_banner()->isVisible());
        QCOMPARE(banner_label(w)->textFormat(), Qt::RichText);
        // The running version is written out here and in the texts of the manual check, so a new
        // APP_VERSION needs these strings changed as well.
        QCOMPARE(banner_label(w)->text(),
            QStringLiteral("<span style=\"color:%1\">Version 9.9.9 ist da.</span> Du nutzt 1.2.0.").arg(theme::PAPER));
        QCOMPARE(action_button(w)->text(), QStringLiteral("Aktualisieren"));
        QVERIFY(action_button(w)->isEnabled());
        QCOMPARE(notes_button(w)->text(), QStringLiteral("Was ist neu?"));
        QVERIFY(notes_button(w)->isVisible());
        QCOMPARE(later_button(w)->text(), QStringLiteral("Später"));
        QVERIFY(later_button(w)->isVisible());
        QVERIFY(w.pending_release());
        // The window grew by the banner.
        QTRY_VERIFY(w.height() > before);
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Update verfügbar: 9.9.9\n")));

        // A pre-release: "PTB-Version", and no release notes.
        w.update_found(release(QStringLiteral("9.9.9-ptb.2"), QStringLiteral("ptb")), false);
        // The leading ">" closes the span's opening tag, so this also pins that "PTB-Version" is
        // the first word of the coloured part.
        QVERIFY(banner_label(w)->text().contains(QStringLiteral(">PTB-Version 9.9.9-ptb.2 ist da.</span>")));
        QVERIFY(!notes_button(w)->isVisible());

        // What the manifest says is shown as text.
        w.update_found(release(QStringLiteral("9.9.9<img src=x>&")), false);
        // The label is rich text, so an unescaped version string would be read as markup. "<", ">"
        // and "&" have to arrive as entities.
        QVERIFY(banner_label(w)->text().contains(QStringLiteral("Version 9.9.9&lt;img src=x&gt;&amp; ist da.")));

        // "Später" hides the banner; the release stays pending.
        QTest::mouseClick(later_button(w), Qt::LeftButton);
        QVERIFY(w.update_banner()->isHidden());
        QVERIFY(w.pending_release());
        QTRY_COMPARE(w.height(), before);
    }

    // Without the means to install, the button hands the file's address to the browser. No worker
    // is made, so the window downloads nothing itself.
    void a_copy_that_cannot_install_offers_the_download()
    {
        fakes_->installable = false;
        PictroveWindow w(services());
        w.show();
        w.update_found(release(QStringLiteral("9.9.9")), false);
        QCOMPARE(action_button(w)->text(), QStringLiteral("Herunterladen"));
        QTest::mouseClick(action_button(w), Qt::LeftButton);
        QCOMPARE(fakes_->opened, QStringList {QStringLiteral("https://cdn.example/") + FILE_NAME});
        QCOMPARE(fakes_->workers, 0);
    }

    void progress_reads_in_percent_and_megabytes()
    {
        PictroveWindow w(services());
        // One MB is 1048576 bytes here: 5242880 is 5 MB, 20971520 is 20 MB, and 5 of 20 is 25 %.
        w.update_progress(5242880, 20971520);
        QCOMPARE(banner_label(w)->text(), QStringLiteral("Lade Update … 25 % (5 von 20 MB)"));
        // A total of zero must read as 0 % and not end in a division by zero.
        w.update_progress(0, 0);
        QCOMPARE(banner_label(w)->text(), QStringLiteral("Lade Update … 0 % (0 von 0 MB)"));
        // One byte short of 100 MB. Both numbers are rounded down, so the banner doesn't claim 100
        // % before the last byte is there.
        w.update_progress(104857599, 104857600);
        QCOMPARE(banner_label(w)->text(), QStringLiteral("Lade Update … 99 % (99 von 100 MB)"));
    }

    // Signed out, the notes come from the default server; signed in, from the account's own. The
    // first window is gone before the account is written, and the second is built after it, so
    // each starts with the state it is meant to show.
    void release_notes_of_the_account_server()
    {
        {
            PictroveWindow w(services());
            w.show_release_notes();
        }
        QVERIFY(sign_in_on_disk());
        PictroveWindow w(services());
        w.show_release_notes();
        QCOMPARE(fakes_->opened,
            QStringList({DEFAULT_SERVER + QStringLiteral("/changelog?app=pictrove"),
                QStringLiteral("https://ombrelo.test/changelog?app=pictrove")}));
    }

    void manual_check_says_what_it_looked_at()
    {
        need_network();
        // The same version as the running one is not newer, so this must lead to the message and
        // not to the banner.
        publish(APP_VERSION);
        PictroveWindow w(services());
        w.check_for_updates(true);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->informed.size(), 1, 30000);
        QCOMPARE(
            fakes_->informed.first(), QStringLiteral("Updates: Keine neuere Version im Kanal Stable. Du nutzt 1.2.0."));
        QCOMPARE(fakes_->channels, QStringList {QStringLiteral("stable")});
        // The message can come before the worker is gone, and a check asked for while a worker
        // exists is dropped. The wait makes sure the next one really starts.
        QTRY_VERIFY(!w.update_worker());

        // The channel of the preference; nothing published there is nothing newer.
        w.prefs().update_channel = QStringLiteral("ptb");
        w.check_for_updates(true);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->informed.size(), 2, 30000);
        QCOMPARE(fakes_->informed.last(),
            QStringLiteral("Updates: Keine neuere Version im Kanal PTB (Vorabversion). Du nutzt 1.2.0."));
        QCOMPARE(fakes_->channels.last(), QStringLiteral("ptb"));
        QTRY_VERIFY(!w.update_worker());

        // An automatic check that finds nothing says nothing.
        w.check_for_updates(false);
        // The count is part of the condition: a missing worker alone would also be true if no
        // check had been started. The third worker proves that the silence comes from a check that
        // ran.
        QTRY_VERIFY_WITH_TIMEOUT(fakes_->workers == 3 && !w.update_worker(), 30000);
        QCOMPARE(fakes_->informed.size(), 2);
        QVERIFY(w.update_banner()->isHidden());
    }

    void one_check_at_a_time()
    {
        need_network();
        // The delay keeps the first check under way while the next two are asked for.
        site_->server().add_fault(QStringLiteral("path=/pictrove/stable/latest.json,delay_ms=1500"));
        PictroveWindow w(services());
        w.check_for_updates(true);
        w.check_for_updates(true);
        w.check_for_updates(false);
        // Compared without waiting, since check_for_updates() makes its worker before it returns.
        // The second and third call are dropped and not queued.
        QCOMPARE(fakes_->workers, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w.update_worker(), 30000);
        // Once the worker is gone a new check is accepted again, so the block lasts only as long
        // as the running one.
        w.check_for_updates(false);
        QCOMPARE(fakes_->workers, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!w.update_worker(), 30000);
    }

    void failed_checks_warn_only_when_asked()
    {
        need_network();
        // Signed by a key this build does not trust.
        QTemporaryDir dir;
        const SigningKey stranger = make_key(dir.path());
        // Goes round publish(), which would sign with the key this build accepts.
        site_->publish(QStringLiteral("stable"),
            manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_), stranger);
        PictroveWindow w(services());
        w.check_for_updates(false);
        // An automatic check that fails leaves its trace only in the log, so that is what the test
        // waits for before it looks for the absence of a warning and a banner.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral(
                                     " - WARNING - Update-Prüfung: Die Versionsdatei ist nicht korrekt signiert und "
                                     "wird ignoriert.\n")),
            30000);
        QVERIFY(fakes_->warnings.isEmpty());
        QVERIFY(w.update_banner()->isHidden());
        QTRY_VERIFY(!w.update_worker());

        w.check_for_updates(true);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->warnings.size(), 1, 30000);
        QCOMPARE(fakes_->warnings.first(),
            QStringLiteral("Updates: Die Versionsdatei ist nicht korrekt signiert und wird ignoriert."));
        // A manifest with a bad signature must not leave a release behind, or start_update() would
        // have something to download.
        QVERIFY(!w.pending_release());
    }

    void manual_check_shows_the_banner_and_the_window()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        w_auto_update(true);
        // The test never shows the window itself, so its being visible further down is the work of
        // the manual check.
        PictroveWindow w(services());
        w.check_for_updates(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.update_banner()->isVisible(), 30000);
        // Even with automatic updates on, a manual check only shows what it found.
        QVERIFY(w.isVisible());
        QCOMPARE(action_button(w)->text(), QStringLiteral("Aktualisieren"));
        QTRY_VERIFY(!w.update_worker());
        // Only the check made a worker; an automatic download would have made a second one.
        QCOMPARE(fakes_->workers, 1);
        QVERIFY(fakes_->installed.isEmpty());
    }

    // The whole chain with no click: the check finds the release, a second worker downloads it,
    // the installation is started and the program quits.
    void automatic_update_downloads_installs_and_quits()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        w_auto_update(true);
        PictroveWindow w(services());
        w.check_for_updates(false);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->installed.size(), 1, 30000);
        const QString path = downloads_.filePath(FILE_NAME);
        QCOMPARE(fakes_->installed.first(), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == content_);
        QCOMPARE(banner_label(w)->text(), QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
        QVERIFY(!action_button(w)->isEnabled());
        // The quit follows the start of the installation after a moment, so it is polled and not
        // compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->quits, 1, 10000);
        const QString log = log_text();
        QVERIFY(log.contains(QStringLiteral(" - INFO - Update verfügbar: 9.9.9\n")));
        QVERIFY(log.contains(QStringLiteral(" - INFO - Update geladen: ") + path + QLatin1Char('\n')));
        QCOMPARE(fakes_->workers, 2);
    }

    void automatic_update_needs_an_installable_copy()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        w_auto_update(true);
        fakes_->installable = false;
        PictroveWindow w(services());
        w.check_for_updates(false);
        // isHidden() asks for the banner's own state. isVisible() would stay false here, because
        // the window around it is never shown.
        QTRY_VERIFY_WITH_TIMEOUT(!w.update_banner()->isHidden(), 30000);
        QCOMPARE(action_button(w)->text(), QStringLiteral("Herunterladen"));
        QTRY_VERIFY(!w.update_worker());
        QCOMPARE(fakes_->workers, 1);
        // An automatic check does not bring the window up.
        QVERIFY(!w.isVisible());
    }

    void failed_download_offers_a_retry()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        // The test clears no fault before the retry that succeeds, so it counts on the 503
        // answering the first request only.
        site_->server().add_fault(QStringLiteral("path=/pictrove/files/") + FILE_NAME + QStringLiteral(",status=503"));
        PictroveWindow w(services());
        w.show();
        w.check_for_updates(true);
        // Waiting for the banner alone is not enough: the click starts a download, which needs the
        // check's worker to be gone.
        QTRY_VERIFY_WITH_TIMEOUT(w.update_banner()->isVisible() && !w.update_worker(), 30000);
        QTest::mouseClick(action_button(w), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(action_button(w)->text(), QStringLiteral("Erneut versuchen"), 30000);
        QCOMPARE(banner_label(w)->text(), QStringLiteral("Download fehlgeschlagen: HTTP 503"));
        QVERIFY(action_button(w)->isEnabled());
        QVERIFY(later_button(w)->isVisible());
        QVERIFY(fakes_->installed.isEmpty());
        // A failed download leaves no partial file in the folder.
        QCOMPARE(QDir(downloads_.path()).entryList(QDir::Files), QStringList());

        // The retry downloads again from the start.
        QTest::mouseClick(action_button(w), Qt::LeftButton);
        // While the download runs the button is locked and "Später" is hidden, so it can be
        // neither started twice nor put aside.
        QVERIFY(!action_button(w)->isEnabled());
        QVERIFY(!later_button(w)->isVisible());
        // Automatic updates are off here: a download the user started goes on to the installation
        // by itself.
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->installed.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->quits, 1, 10000);
    }

    void an_installation_that_cannot_start_is_shown()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        // The window has to catch this and show its text in the banner; the message after the
        // colon is what() unchanged.
        fakes_->install_answer = [](const QString &) { throw std::runtime_error("Keine Berechtigung"); };
        PictroveWindow w(services());
        w.check_for_updates(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.update_banner()->isVisible() && !w.update_worker(), 30000);
        w.start_update();
        QTRY_COMPARE_WITH_TIMEOUT(
            banner_label(w)->text(), QStringLiteral("Update konnte nicht gestartet werden: Keine Berechtigung"), 30000);
        QCOMPARE(action_button(w)->text(), QStringLiteral("Erneut versuchen"));
        // A successful installation is followed by a quit after a short while, so the test leaves
        // time for one before it says that none came.
        QTest::qWait(500);
        QCOMPARE(fakes_->quits, 0);
    }

    void installation_waits_for_a_modal_dialog()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        w_auto_update(true);
        PictroveWindow w(services());
        w.show();
        // A dialog stands for the user's work (the editor, the settings, a message).
        QDialog dialog(&w);
        dialog.setModal(true);
        dialog.show();
        // The dialog must be the active modal widget before the check starts, or the update could
        // be installed before there is anything to wait for.
        QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
        w.check_for_updates(false);
        QTRY_COMPARE_WITH_TIMEOUT(banner_label(w)->text(),
            QStringLiteral("Update geladen. Es wird installiert, sobald du fertig bist."), 30000);
        // Long enough to tell an installation that is held back from one that is only a little
        // slow.
        QTest::qWait(2500);
        QVERIFY(fakes_->installed.isEmpty());
        QCOMPARE(fakes_->quits, 0);
        dialog.close();
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->installed.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->quits, 1, 10000);
    }

    // The second kind of work that holds an installation back. The upload is kept open by
    // upload_may_end, which has to be false before the screenshot starts it.
    void installation_waits_for_an_upload()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        w_auto_update(true);
        QVERIFY(sign_in_on_disk());
        fakes_->upload_may_end = false;
        PictroveWindow w(services());
        w.take_screenshot();
        // Busy but no longer capturing means that the screenshot is taken and its upload is what
        // the window is working on.
        QTRY_VERIFY_WITH_TIMEOUT(w.busy_with_user_work() && !w.capturing(), 10000);
        w.check_for_updates(false);
        QTRY_COMPARE_WITH_TIMEOUT(banner_label(w)->text(),
            QStringLiteral("Update geladen. Es wird installiert, sobald du fertig bist."), 30000);
        QTest::qWait(2500);
        QVERIFY(fakes_->installed.isEmpty());
        fakes_->upload_may_end = true;
        QTRY_COMPARE_WITH_TIMEOUT(w.last_url(), QStringLiteral("https://ombrelo.test/AbC"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->installed.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->quits, 1, 10000);
    }

    void quitting_cancels_a_download()
    {
        need_network();
        publish(QStringLiteral("9.9.9"));
        // The file's answer starts only after 20 s: the download is under way when the user quits.
        site_->server().add_fault(
            QStringLiteral("path=/pictrove/files/") + FILE_NAME + QStringLiteral(",delay_ms=20000"));
        PictroveWindow w(services());
        w.check_for_updates(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.update_banner()->isVisible() && !w.update_worker(), 30000);
        w.start_update();
        // A QPointer becomes null if the window deletes the worker. The checks after the quit read
        // through it, so they need the object to be still alive when quit_application() returns.
        QPointer<update::UpdateWorker> worker = w.update_worker();
        QVERIFY(worker);
        // The thread has to be running, otherwise the quit would have nothing to cancel.
        QTRY_VERIFY(worker->isRunning());
        QElapsedTimer clock;
        clock.start();
        w.quit_application();
        // Well below the 20 s the server holds its answer back, so a quit that waits for the
        // download can't pass.
        QVERIFY2(clock.elapsed() < 5000, "the quit waited for the download");
        QVERIFY(worker->cancelled);
        // The quit must not only ask the worker to stop but also wait until its thread has ended.
        QVERIFY(worker->isFinished());
        QCOMPARE(fakes_->quits, 1);
        QCOMPARE(QDir(downloads_.path()).entryList(QDir::Files), QStringList());
        QVERIFY(fakes_->installed.isEmpty());
        site_->server().clear_faults();
    }

    // The found release belongs to the old channel, so it is dropped together with its banner
    // before the new channel is checked. Nothing is published there, so the check ends in the
    // message that there is nothing newer.
    void channel_change_forgets_the_release_and_checks()
    {
        PictroveWindow w(services());
        w.update_found(release(QStringLiteral("9.9.9")), false);
        QVERIFY(!w.update_banner()->isHidden());
        w.prefs().update_channel = QStringLiteral("ptb");
        w.update_channel_changed();
        QVERIFY(w.update_banner()->isHidden());
        QVERIFY(!w.pending_release());
        // Compared without waiting: the worker for the new channel is made inside
        // update_channel_changed().
        QCOMPARE(fakes_->channels, QStringList {QStringLiteral("ptb")});
        // Checked as a manual check: it says what it found.
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->informed.size(), 1, 30000);
    }

    void checks_run_on_their_own()
    {
        PictroveWindow w(services());
        QTimer *timer = w.findChild<QTimer *>(QStringLiteral("updateTimer"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), update::CHECK_INTERVAL_MS);
        // 43200000 ms are 12 hours (12 × 3600 × 1000).
        QCOMPARE(update::CHECK_INTERVAL_MS, 43200000);
        // The first one five seconds after the window was built.
        QTest::qWait(3000);
        QCOMPARE(fakes_->workers, 0);
        QTRY_COMPARE_WITH_TIMEOUT(fakes_->workers, 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.update_worker(), 30000);
    }

    void a_flatpak_shows_nothing_of_updates()
    {
        // Set before the window is built, since the menus and the timer are checked right after
        // construction.
        qputenv("FLATPAK_ID", "com.ombrelo.Pictrove");
        QVERIFY(sign_in_on_disk());
        PictroveWindow w(services());
        QVERIFY(!entries(w.brand_menu()).contains(QStringLiteral("Nach Updates suchen")));
        QVERIFY(!entries(w.tray_menu()).contains(QStringLiteral("Nach Updates suchen …")));
        // The timer object exists in a Flatpak too, it is just not started.
        QVERIFY(!w.findChild<QTimer *>(QStringLiteral("updateTimer"))->isActive());
        w.check_for_updates(true);
        // Outlasts the five seconds after which the first automatic check would run, so the count
        // covers that one as well as the manual check.
        QTest::qWait(5500);
        QCOMPARE(fakes_->workers, 0);
        qunsetenv("FLATPAK_ID");
    }

    void menus_offer_the_manual_check()
    {
        PictroveWindow w(services());
        QVERIFY(entries(w.brand_menu()).contains(QStringLiteral("Nach Updates suchen")));
        QVERIFY(entries(w.tray_menu()).contains(QStringLiteral("Nach Updates suchen …")));
        // Triggers the entry as a click would, so this tests its connection to the check and not
        // only its text. The tray's entry ends in an ellipsis, the brand menu's does not.
        for (QAction *action : w.tray_menu()->actions()) {
            if (action->text() == QStringLiteral("Nach Updates suchen …"))
                action->trigger();
        }
        QCOMPARE(fakes_->workers, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w.update_worker(), 30000);
    }

private:
    // Outside the slots section, so QtTest does not run it as a test. It writes to the settings
    // store that init() redirected and cleared; the tests call it before they build the window, so
    // the option is in place from the start.
    void w_auto_update(bool on)
    {
        Config config;
        config.set(QStringLiteral("auto_update"), on);
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(WindowUpdateTest)
#include "test_window_update.moc"
