// The main window offscreen: pages, menus, the last link, the info box and the whole capture
// workflow with a capture, editor, upload and recognition that the test controls.
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"
#include "shell/main_window.h"
#include "shell/signed_in.h"
#include "support/testmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace pictrove;

namespace {

// Flattens a menu into the list a user would read from top to bottom, so that a test can compare
// entries and their order in one step. Hidden entries are dropped, which is how the same menu
// gives different lists when signed in and signed out.
QStringList visible_entries(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions()) {
        // The separator test comes first: a separator is listed as "---" whether it is visible or
        // not, and its text is not looked at.
        if (action->isSeparator())
            out << QStringLiteral("---");
        else if (action->isVisible())
            out << action->text();
    }
    return out;
}

// The default size and the colour are written out again in outcomes(), where the saved file must
// be 64 x 48 with (10, 120, 200) at pixel (3, 3). Change both places together.
QImage test_image(int w = 64, int h = 48)
{
    // QImage leaves the pixels of a new image uninitialised, so without the fill below the colour
    // checks would compare random values.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));
    return image;
}

// A file that cannot be opened reads as empty. For the log checks this means that a missing log
// fails the search for the expected line instead of passing unnoticed.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A sign-in whose outcome comes only once it has been cancelled: what a worker does that was in
// the middle of exchanging its code when the user pressed "Abbrechen". `late` sends it.
class LateWorker : public LoginWorker {
public:
    using Late = std::function<void(LateWorker *)>;
    // The address and the device flag are fixed here, because the factory in
    // only_the_current_sign_in_counts() ignores what the window asks for. What the worker reports
    // lies entirely in `late`.
    LateWorker(Late late) : LoginWorker(QStringLiteral("https://ombrelo.test"), false), late_(std::move(late)) { }

    // Ends a worker that is never cancelled.
    std::atomic<bool> release {false};

protected:
    // Waits for one of the two flags in steps of 5 ms, then calls `late_` once. Being cancelled
    // does not suppress the outcome but triggers it, so the window has to discard it by itself.
    void run() override
    {
        // `cancelled` comes from the base class and is set by the window's side, `release` by the
        // test. A worker for which neither is set would stay in this loop.
        while (!cancelled && !release)
            QThread::msleep(5);
        late_(this);
    }

private:
    Late late_;
};

// The shape of a successful answer as the window takes it from the succeeded signal. The token is
// derived from the name, so "Neu" gives "tok-Neu", and the name can be read back from the account
// afterwards.
QJsonObject sign_in_result(const QString &name)
{
    return {{QStringLiteral("access_token"), QStringLiteral("tok-") + name},
        {QStringLiteral("server"), QStringLiteral("https://ombrelo.test")}, {QStringLiteral("account"), name}};
}

}  // namespace

// What the fake services saw and what they answer.
struct Fakes {
    // Counted before the answer is asked for, so a capture that throws is counted too.
    int captures = 0;
    QStringList captured_modes;
    // The answers are functions that are looked up at the moment of the call. A test may therefore
    // replace one after the window has been built, and the next call already uses the new one.
    std::function<CaptureResult()> capture_answer = [] { return CaptureResult {test_image(), UPLOAD}; };
    int edits = 0;
    // By default the editor returns the image unchanged with the action to upload it. An empty
    // image stands for a cancelled editor.
    std::function<CaptureResult(const QImage &)> edit_answer = [](const QImage &image) {
        return CaptureResult {image, UPLOAD};
    };
    std::function<UploadResult(const QString &)> upload_answer = [](const QString &) {
        return UploadResult {true, QStringLiteral("https://ombrelo.test/AbCdEf")};
    };
    // Sizes are kept as text and turned back into numbers by the check in outcomes().
    QStringList uploaded_bytes_sizes;
    // Filled while the upload is running, because the uploaded file is deleted afterwards and its
    // pixels could not be read any more.
    QColor uploaded_first_pixel;
    QString last_upload_path;
    std::function<QString(const QImage &)> recognize_answer = [](const QImage &) { return QStringLiteral("Hallo"); };
    // Decides two things at once: whether a text is recorded in `clipboard` and what the window is
    // told about the copy.
    bool clipboard_works = true;
    QStringList clipboard;
    QStringList opened;
    QString save_dialog_answer;
    QString save_dialog_proposed;
    // Becomes true when the save dialog gets a parent whose top-level window is hidden. A dialog
    // without a parent leaves it false, which is what a capture from the tray must give.
    bool save_dialog_over_hidden_window = false;
    QStringList warnings;
    QStringList open_dialog_starts;
    QString open_dialog_answer;
    // Points to the cancel flag that the window passes to the running upload, and is null until an
    // upload has begun. Tests use the null to wait for that moment. The pointer is atomic because
    // the upload writes it in the background while the test polls it.
    std::atomic<const std::atomic_bool *> upload_cancel {nullptr};
    int quits = 0;
};

// Each test starts from the clean state that init() makes and builds its windows from services().
// The two temporary folders live as long as the test object, so whatever one test leaves in them
// has to be cleared before the next.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QTemporaryDir temp_;
    // Shared with the closures that services() hands out. When init() puts a new object here, a
    // late callback of an earlier window still writes into its own old one and cannot disturb the
    // counts of the current test.
    std::shared_ptr<Fakes> fakes_;

    // Builds the set of replacements for everything that would leave the window: screen, editor,
    // network, recognition, clipboard, browser, dialogs and the end of the program. The closures
    // hold the Fakes of the moment they were made, but read the answers from it at every call.
    WindowServices services()
    {
        auto f = fakes_;
        WindowServices s;
        s.capture = [f](const QString &mode, bool, Config &, const QString &, bool) {
            ++f->captures;
            f->captured_modes << mode;
            return f->capture_answer();
        };
        s.edit = [f](const QImage &image, Config &, const QString &) {
            ++f->edits;
            return f->edit_answer(image);
        };
        // Without an account the fake answers before it records anything, so an empty
        // `last_upload_path` means that no signed-in upload took place.
        s.upload = [f](const QString &path, const std::optional<Account> &account, bool,
                       const std::atomic_bool &cancelled) {
            if (!account)
                return UploadResult {false, NOT_SIGNED_IN};
            f->uploaded_bytes_sizes << QString::number(QFileInfo(path).size());
            f->last_upload_path = path;
            // Has to be set before the answer is asked for: the answer in
            // quitting_waits_for_running_uploads() reads the flag through this pointer at once and
            // would dereference null otherwise.
            f->upload_cancel = &cancelled;
            return f->upload_answer(path);
        };
        s.recognize = [f](const QImage &image) { return f->recognize_answer(image); };
        // `done` is called straight away with the result, so the status is up to date when the
        // copying method returns. Texts are added only when the copy works, which makes
        // `clipboard` the list of texts that really arrived.
        s.set_clipboard = [f](const QString &text, std::function<void(bool)> done) {
            if (f->clipboard_works)
                f->clipboard << text;
            done(f->clipboard_works);
        };
        s.open_url = [f](const QString &url) {
            f->opened << url;
            return true;
        };
        // No worker by default. Tests that need a running sign-in put their own factory in before
        // they build the window.
        s.make_login_worker = [](const QString &, bool) -> LoginWorker * { return nullptr; };
        // An empty answer stands for a dialog that was cancelled, and it is the default. The
        // proposal is recorded so that the starting folder can be checked without a real dialog.
        s.save_file_dialog = [f](QWidget *parent, const QString &, const QString &proposed, const QString &) {
            f->save_dialog_proposed = proposed;
            f->save_dialog_over_hidden_window = parent && !parent->window()->isVisible();
            return f->save_dialog_answer;
        };
        // The starting folders are collected in a list, as one test opens the dialog several times
        // and checks the latest start after each change.
        s.open_file_dialog = [f](QWidget *, const QString &, const QString &start, const QString &) {
            f->open_dialog_starts << start;
            return f->open_dialog_answer;
        };
        s.warn = [f](QWidget *, const QString &, const QString &text) { f->warnings << text; };
        // Counts instead of ending the program, so a test can tell "not yet" (0) from "ended" (1)
        // and go on afterwards.
        s.quit = [f] { ++f->quits; };
        return s;
    }

    // The capture folder (in the runtime folder that temp_ stands for) and the kept captures.
    QString capture_folder() const { return temp_.filePath(QStringLiteral("pictrove-captures")); }
    // A missing folder, or a plain file in its place, gives an empty list. That is why the
    // scenarios that block the capture folder with a file still count as having left nothing
    // behind.
    QStringList temp_files() const { return QDir(capture_folder()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    // The kept captures lie under the data folder, not in the runtime folder, so the two lists can
    // be checked independently: one must be empty while the other holds the failed upload.
    QStringList unsent_files() const
    {
        return QDir(QDir(data_dir()).filePath(QStringLiteral("unsent"))).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    static QLabel *status_label(PictroveWindow &w) { return w.findChild<QLabel *>(QStringLiteral("status")); }

    // Found by its caption, since it is looked up without an object name. The result is null when
    // no button has this text, so callers check it before use.
    static QPushButton *login_button(PictroveWindow &w)
    {
        for (QPushButton *button : w.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Mit Ombrelo anmelden"))
                return button;
        }
        return nullptr;
    }

    // Runs one capture through the window and waits until the status shows `expected`, in which
    // "{kept}" stands for where the kept capture lies.
    void capture_until(PictroveWindow &w, QString expected, int mode = 1)
    {
        // The mode is chosen by a click, as a user would, and before the capture starts. The index
        // counts the mode buttons: 0 is the area, 2 is "Aktuelles Fenster".
        w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(mode)->click();
        w.take_screenshot();
        // The name of the kept file is not known beforehand. The helper waits until exactly one
        // file is there and then puts its full path into the expected text, which requires that
        // the unsent folder was empty at the start.
        if (expected.contains(QStringLiteral("{kept}"))) {
            QTRY_COMPARE_WITH_TIMEOUT(unsent_files().size(), 1, 5000);
            expected.replace(QStringLiteral("{kept}"),
                QDir(QDir(data_dir()).filePath(QStringLiteral("unsent"))).filePath(unsent_files().first()));
        }
        // The outcome arrives through the event loop, so the status is polled for up to 5 seconds.
        // Once it shows, the window must also become ready for the next capture.
        QTRY_COMPARE_WITH_TIMEOUT(status_label(w)->text(), expected, 5000);
        QTRY_VERIFY(!w.capturing());
    }

private slots:
    // Runs before each test and before each data row. The configuration and runtime folders are
    // redirected first, so that the clearing below acts on the test's settings and not on those of
    // the user.
    void init()
    {
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", temp_.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QFile::remove(account_file_path());
        // The mode and the last link are stored at once by the window. Left in place, they would
        // decide the starting mode and link of the next test's window.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP).clear();
        QDir(capture_folder()).removeRecursively();
        // Some scenarios put a plain file where the capture folder belongs. removeRecursively()
        // deals with a folder, this line with such a file.
        QFile::remove(capture_folder());
        QDir(QDir(data_dir()).filePath(QStringLiteral("unsent"))).removeRecursively();
        fakes_ = std::make_shared<Fakes>();
        // The logger is reset, the old log deleted and logging started again in this order, so
        // that a search in the log finds lines of the current test alone.
        reset_logging_for_tests();
        QFile::remove(log_path());
        setup_logging();
    }

    // init() has removed the account file, so a new window has nobody signed in. The gallery and
    // signing out are missing from the brand menu, while the tray menu keeps its gallery entry.
    void signed_out_shows_the_sign_in_page()
    {
        PictroveWindow w(services());
        QCOMPARE(w.current_page(), int(PictroveWindow::PAGE_LOGIN));
        QVERIFY(!w.account());
        QCOMPARE(visible_entries(w.brand_menu()),
            QStringList({QStringLiteral("Einstellungen …"), QStringLiteral("Nach Updates suchen"),
                QStringLiteral("Info"), QStringLiteral("---"), QStringLiteral("Beenden")}));
        QCOMPARE(visible_entries(w.tray_menu()),
            QStringList({QStringLiteral("Screenshot aufnehmen"), QStringLiteral("Bild im Editor öffnen …"),
                QStringLiteral("Galerie …"), QStringLiteral("---"), QStringLiteral("Einstellungen …"),
                QStringLiteral("Nach Updates suchen …"), QStringLiteral("---"), QStringLiteral("Fenster anzeigen"),
                QStringLiteral("Beenden")}));
        // The line breaks around the text make sure that this is the complete line and not the
        // beginning of a longer one.
        QVERIFY(w.info_text().contains(QStringLiteral("\nKonto: nicht angemeldet\n")));

        // Nothing is captured while signed out; the window comes up for the sign-in.
        w.take_screenshot();
        QVERIFY(w.isVisible());
        // A capture would start through the event loop. Checking the counter without this pause
        // would pass even if one had been scheduled.
        QTest::qWait(50);
        QCOMPARE(fakes_->captures, 0);
    }

    void signed_in_shows_the_main_page()
    {
        // The account is written before the window is built, because the window decides on its
        // first page while it is constructed. The name contains a tag and an ampersand to test the
        // escaping.
        QVERIFY(pictrove::testing::sign_in_on_disk(QStringLiteral("<b>Mara</b> & Co")));
        PictroveWindow w(services());
        QCOMPARE(w.current_page(), int(PictroveWindow::PAGE_MAIN));
        QCOMPARE(visible_entries(w.brand_menu()),
            QStringList({QStringLiteral("Einstellungen …"), QStringLiteral("Galerie öffnen"),
                QStringLiteral("Nach Updates suchen"), QStringLiteral("Info"), QStringLiteral("---"),
                QStringLiteral("Abmelden"), QStringLiteral("Beenden")}));
        // The account's name from the service is shown as text, never as markup.
        QLabel *account_label = nullptr;
        // The label is recognised by the " auf " between account and server. If none matches, the
        // pointer stays null and the check below ends the test before it is used.
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (label->text().contains(QStringLiteral(" auf ")))
                account_label = label;
        }
        QVERIFY(account_label);
        QVERIFY(account_label->text().contains(QStringLiteral("&lt;b&gt;Mara&lt;/b&gt; &amp; Co")));
        QVERIFY(account_label->text().endsWith(QStringLiteral(" auf ombrelo.test")));
        // The info text carries the name unescaped, unlike the label above. The whole text is
        // compared, including the program's version, so this expectation has to change together
        // with the version.
        QCOMPARE(w.info_text(),
            QStringLiteral("Pictrove Desktop 1.2.0\n\nKonto: <b>Mara</b> & Co auf ombrelo.test\n"
                           "Aufnahme: Eigene Aufnahme\nSystem: Linux"));
    }

    // Goes through the three states of the row: no link yet, a link that can be copied, and a link
    // whose copy fails. Copying without a link must change neither the clipboard nor the status.
    void last_link_row()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        auto *label = w.findChild<QLabel *>(QStringLiteral("lastUrl"));
        QCOMPARE(label->text(), QStringLiteral("Noch nichts hochgeladen."));
        // The property holds the text "true" or "false", not a boolean, so it is compared as text.
        QCOMPARE(label->property("empty").toString(), QStringLiteral("true"));
        w.copy_last_url();
        QVERIFY(fakes_->clipboard.isEmpty());
        QVERIFY(status_label(w)->isHidden());

        w.handle_upload_success(QStringLiteral("https://ombrelo.test/XyZ"));
        QCOMPARE(label->text(), QStringLiteral("https://ombrelo.test/XyZ"));
        QCOMPARE(label->property("empty").toString(), QStringLiteral("false"));
        // Drops whatever the success handling has copied itself, so the list below shows exactly
        // what copy_last_url() adds.
        fakes_->clipboard.clear();
        w.copy_last_url();
        QCOMPARE(fakes_->clipboard, QStringList({QStringLiteral("https://ombrelo.test/XyZ")}));
        QCOMPARE(status_label(w)->text(), QStringLiteral("Link kopiert."));
        QCOMPARE(status_label(w)->property("state").toString(), QStringLiteral("ok"));

        // A clipboard that cannot be reached is not reported as a copy.
        fakes_->clipboard_works = false;
        w.copy_last_url();
        QCOMPARE(status_label(w)->text(), QStringLiteral("Zwischenablage nicht erreichbar."));
        QCOMPARE(status_label(w)->property("state").toString(), QStringLiteral("error"));
    }

    // The rule behind the rows: the delay in seconds times 1000, at least 0, plus 250 ms when the
    // window is visible. The extra time is left out for an area that is selected live.
    void delay_arithmetic_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("expected");
        // 3 x 1000 + 250 = 3250: the visible window must have left the screen before the still
        // image is taken.
        QTest::newRow("area on a still image, window visible") << 3 << false << 0 << true << 3250;
        QTest::newRow("live area, window visible") << 3 << true << 0 << true << 3000;
        // A hidden window needs no time to disappear, so 3 x 1000 = 3000 remains.
        QTest::newRow("window hidden in the tray") << 3 << false << 0 << false << 3000;
        // The live setting is on, but mode 1 is not the area, so the 250 ms are added all the
        // same.
        QTest::newRow("live only matters for the area") << 3 << true << 1 << true << 3250;
        QTest::newRow("no delay, visible") << 0 << false << 2 << true << 250;
        // -5 counts as 0, and with a hidden window nothing is added. An unclamped value would give
        // -5000.
        QTest::newRow("negative delay") << -5 << false << 1 << false << 0;
    }
    void delay_arithmetic()
    {
        QFETCH(int, delay);
        QFETCH(bool, live);
        QFETCH(int, mode);
        QFETCH(bool, visible);
        QFETCH(int, expected);
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        // The preferences are set directly on the window, while the mode goes through its button
        // below. Visibility is passed to the method as an argument, so the window need not be
        // shown.
        w.prefs().delay = delay;
        w.prefs().region_live = live;
        w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(mode)->click();
        QCOMPARE(w.capture_delay_ms(visible), expected);
    }

    // The same calculation with real time: 1 second plus 250 ms for the visible window gives the
    // lower limit of 1250 ms.
    void capture_starts_after_the_delay()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        w.prefs().delay = 1;
        w.show();
        // The window has to be really on screen first; otherwise the 250 ms for hiding it would
        // not apply and the limit below would be too high.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QElapsedTimer timer;
        // Created before the trigger, so the signal cannot be missed.
        QSignalSpy started(&w, &PictroveWindow::capture_started);
        // Started before the capture is requested, so the measured time includes the whole delay
        // and cannot fall below it.
        timer.start();
        w.take_screenshot();
        // Hidden at once and not only when the delay is over, so the user has the waiting time to
        // arrange the screen.
        QVERIFY(!w.isVisible());
        QCOMPARE(status_label(w)->text(), QStringLiteral("Aufnahme …"));
        QVERIFY(started.wait(5000));
        QVERIFY2(timer.elapsed() >= 1250, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE(status_label(w)->text(), QStringLiteral("Hochgeladen, Link kopiert."));
        // The window was visible before the capture, so it comes back. The save scenarios in
        // outcomes() show the opposite: a window that was hidden stays hidden.
        QVERIFY(w.isVisible());
    }

    void second_trigger_is_ignored_while_capturing()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        // With no delay and a hidden window the waiting time is 0 ms. The capture is nevertheless
        // under way when the second trigger comes, because no events are handled between the two
        // calls.
        w.prefs().delay = 0;
        w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(1)->click();
        w.take_screenshot();
        QVERIFY(w.capturing());
        w.take_screenshot();
        // The log is read without waiting, so the line has to be in the file when
        // take_screenshot() returns.
        QVERIFY(QString::fromUtf8(read_file(log_path()))
                    .contains(QStringLiteral(" - INFO - Aufnahme läuft schon, Auslöser ignoriert\n")));
        QTRY_COMPARE(status_label(w)->text(), QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(fakes_->captures, 1);
        // The upload runs in the background: a new capture may start at once.
        w.take_screenshot();
        // Polled, as the capture starts only after the call has returned. The counter reaches 2
        // here although there were three triggers: the ignored one does not count.
        QTRY_COMPARE(fakes_->captures, 2);
    }

    // One row per way a capture can end. `scenario` selects the fakes in outcomes(), `status` is
    // the exact text shown, and `state` is "ok", "error" or empty for an end the user chose or
    // that found nothing.
    void outcomes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("capture throws") << 1 << "capture_throws"
                                        << "Aufnahme fehlgeschlagen: Kein Bildschirm"
                                        << "error";
        QTest::newRow("overlay cancelled") << 0 << "capture_cancel"
                                           << "Aufnahme abgebrochen."
                                           << "";
        // The capture itself works here, but its file cannot be written, so there is nothing to
        // upload or to keep.
        QTest::newRow("temporary file not writable") << 1 << "no_temp"
                                                     << "Screenshot konnte nicht gespeichert werden"
                                                     << "error";
        QTest::newRow("editor cancelled") << 1 << "edit_cancel"
                                          << "Aufnahme verworfen."
                                          << "";
        // The editor returns an empty image as it does when cancelled, but with the action
        // "saved". The action alone makes the difference between "verworfen" and "gespeichert".
        QTest::newRow("editor saved itself") << 2 << "edit_saved"
                                             << "Screenshot lokal gespeichert."
                                             << "ok";
        QTest::newRow("edited image not writable") << 1 << "edit_unwritable"
                                                   << "Bearbeitete Aufnahme konnte nicht gespeichert werden"
                                                   << "error";
        QTest::newRow("upload succeeds") << 1 << "upload_ok"
                                         << "Hochgeladen, Link kopiert."
                                         << "ok";
        QTest::newRow("edited image is what gets uploaded") << 1 << "edit_changes"
                                                            << "Hochgeladen, Link kopiert."
                                                            << "ok";
        // An unreachable clipboard does not turn a finished upload into an error; the text just no
        // longer claims a copy.
        QTest::newRow("upload succeeds, clipboard unreachable") << 1 << "upload_ok_no_clipboard"
                                                                << "Hochgeladen."
                                                                << "ok";
        QTest::newRow("upload fails") << 1 << "upload_fails"
                                      << "Server antwortet nicht.\nAufnahme gesichert: {kept}"
                                      << "error";
        QTest::newRow("upload worker throws") << 1 << "upload_throws"
                                              << "Screenshot-Fehler: Platte voll\nAufnahme gesichert: {kept}"
                                              << "error";
        QTest::newRow("area copy") << 0 << "copy"
                                   << "In die Zwischenablage kopiert."
                                   << "ok";
        QTest::newRow("area copy with a local copy") << 0 << "copy_local"
                                                     << "In die Zwischenablage kopiert."
                                                     << "ok";
        // The folder in the settings does not exist, so the window asks with the dialog, and the
        // fake's empty answer cancels it.
        QTest::newRow("area save without folder, dialog cancelled") << 0 << "save_cancel"
                                                                    << "Speichern abgebrochen."
                                                                    << "";
        QTest::newRow("area save as") << 0 << "save_as"
                                      << "Screenshot lokal gespeichert."
                                      << "ok";
        QTest::newRow("area save into the local folder") << 0 << "save_local"
                                                         << "Screenshot lokal gespeichert."
                                                         << "ok";
        // "Größe ändern" has 5 + 1 + 6 = 12 characters. In UTF-8 it takes 15 bytes, so the row
        // also shows that characters are counted and not bytes.
        QTest::newRow("text recognised") << 0 << "ocr_text"
                                         << "Text kopiert (12 Zeichen)."
                                         << "ok";
        // Unlike an upload without the clipboard, this is an error: the text was meant for the
        // clipboard and has not got there.
        QTest::newRow("text recognised, clipboard unreachable") << 0 << "ocr_no_clipboard"
                                                                << "Text erkannt, Zwischenablage nicht erreichbar."
                                                                << "error";
        // Blanks, a tab and line breaks count as no text, and this is reported without an error
        // state.
        QTest::newRow("only white space recognised") << 0 << "ocr_blank"
                                                     << "Kein Text erkannt."
                                                     << "";
        QTest::newRow("recognition error") << 0 << "ocr_error"
                                           << "Tesseract fehlt."
                                           << "error";
        QTest::newRow("recognition throws") << 0 << "ocr_throws"
                                            << "Texterkennung fehlgeschlagen: kaputt"
                                            << "error";
    }
    void outcomes()
    {
        QFETCH(int, mode);
        QFETCH(QString, scenario);
        QFETCH(QString, status);
        QFETCH(QString, state);
        QVERIFY(pictrove::testing::sign_in_on_disk());
        // A separate folder for each row, deleted at its end, so the count of saved files starts
        // at 0 each time.
        QTemporaryDir pictures(home_.filePath(QStringLiteral("pictures-XXXXXX")));
        auto f = fakes_;
        // Makes a capture answer in which the user has already chosen an action in the overlay.
        // The action is captured by value, because the inner function is called long after this
        // one has returned.
        const auto area_action = [](const QString &action) {
            return [action] { return CaptureResult {test_image(), action}; };
        };
        if (scenario == "capture_throws")
            f->capture_answer = []() -> CaptureResult { throw CaptureError(QStringLiteral("Kein Bildschirm")); };
        else if (scenario == "capture_cancel")
            f->capture_answer = [] { return CaptureResult {QImage(), UPLOAD}; };
        else if (scenario == "no_temp") {
            // Something that is not a folder where the capture folder belongs.
            QFile blocker(capture_folder());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (scenario == "edit_cancel")
            f->edit_answer = [](const QImage &) { return CaptureResult {QImage(), UPLOAD}; };
        else if (scenario == "edit_saved")
            f->edit_answer = [](const QImage &) { return CaptureResult {QImage(), QStringLiteral("saved")}; };
        else if (scenario == "edit_unwritable")
            f->edit_answer = [this](const QImage &image) {
                // The capture folder has turned into a file: the edited image cannot go there.
                QDir(capture_folder()).removeRecursively();
                // By now the capture has been written into the folder, so taking the folder away
                // between the two writes makes the second one fail and not the first.
                QFile blocker(capture_folder());
                blocker.open(QIODevice::WriteOnly);
                // The image comes in as const, so a copy is changed. The red pixel makes the
                // result differ from the capture.
                QImage edited = image.copy();
                edited.setPixelColor(0, 0, Qt::red);
                return CaptureResult {edited, UPLOAD};
            };
        else if (scenario == "edit_changes") {
            f->edit_answer = [](const QImage &image) {
                QImage edited = image.copy();
                edited.setPixelColor(0, 0, Qt::red);
                return CaptureResult {edited, UPLOAD};
            };
            f->upload_answer = [f](const QString &path) {
                // Read from the file that is being uploaded, at the only time it is sure to exist.
                // Red proves that the edited image was written; the capture would give (10, 120,
                // 200).
                f->uploaded_first_pixel = QImage(path).pixelColor(0, 0);
                return UploadResult {true, QStringLiteral("https://ombrelo.test/AbCdEf")};
            };
        } else if (scenario == "upload_ok_no_clipboard")
            f->clipboard_works = false;
        else if (scenario == "upload_fails")
            f->upload_answer = [](const QString &) {
                return UploadResult {false, QStringLiteral("Server antwortet nicht.")};
            };
        else if (scenario == "upload_throws")
            f->upload_answer = [](const QString &) -> UploadResult { throw std::runtime_error("Platte voll"); };
        else if (scenario == "copy" || scenario == "copy_local")
            f->capture_answer = area_action(COPY);
        else if (scenario == "save_cancel")
            f->capture_answer = area_action(SAVE);
        else if (scenario == "save_as") {
            // This action goes to the dialog, whose answer is a path in the row's own folder. The
            // file is read back from there further down.
            f->capture_answer = area_action(SAVE_AS);
            f->save_dialog_answer = pictures.filePath(QStringLiteral("chosen.png"));
        } else if (scenario == "save_local")
            f->capture_answer = area_action(SAVE);
        else if (scenario.startsWith("ocr")) {
            f->capture_answer = area_action(OCR);
            if (scenario == "ocr_text")
                f->recognize_answer = [](const QImage &) { return QStringLiteral("Größe ändern"); };
            else if (scenario == "ocr_no_clipboard") {
                f->clipboard_works = false;
                f->recognize_answer = [](const QImage &) { return QStringLiteral("Hallo"); };
            } else if (scenario == "ocr_blank")
                f->recognize_answer = [](const QImage &) { return QStringLiteral("  \n\t \n"); };
            else if (scenario == "ocr_error")
                f->recognize_answer = [](const QImage &) -> QString {
                    // The text of a UserError is shown as it stands. Any other exception, as in
                    // the scenario after this, gets "Texterkennung fehlgeschlagen: " in front of
                    // it.
                    throw UserError(QStringLiteral("Tesseract fehlt."));
                };
            else if (scenario == "ocr_throws")
                f->recognize_answer = [](const QImage &) -> QString { throw std::runtime_error("kaputt"); };
        }

        // Built after the fakes have been set up and not shown, so this is a capture from the
        // tray: no waiting time, and the window stays hidden unless an outcome brings it up.
        PictroveWindow w(services());
        w.prefs().delay = 0;
        // A folder is set for two scenarios and left empty for the others. In "save_local" the
        // chosen action saves the file; in "copy_local" the setting below does it in addition to
        // the copy.
        w.prefs().local_save_path = scenario == "save_local" || scenario == "copy_local" ? pictures.path() : QString();
        w.prefs().save_locally = scenario == "copy_local";
        // Replaces the empty path with a folder that was never created, to reach the warning and
        // the dialog that follows it.
        if (scenario == "save_cancel")
            w.prefs().local_save_path = pictures.filePath(QStringLiteral("deleted-since"));
        capture_until(w, status, mode);
        QCOMPARE(status_label(w)->property("state").toString(), state);
        // A child of a hidden window does not count as visible in Qt, so the label's own
        // visibility can be demanded only when the window is shown.
        QVERIFY(status_label(w)->isVisible() || !w.isVisible());

        // Nothing is left in the capture folder, whatever the outcome; a capture whose upload
        // failed is kept in the unsent folder.
        QTRY_COMPARE(temp_files(), QStringList());
        // Only the two failed uploads leave a file. A cancelled or failed capture has nothing
        // worth keeping.
        QCOMPARE(unsent_files().size(),
            scenario.startsWith(QStringLiteral("upload_fails")) || scenario.startsWith(QStringLiteral("upload_throws"))
                ? 1
                : 0);
        // Two scenarios leave a file in place of the capture folder, the others may leave the
        // folder. Both are removed here.
        QDir(capture_folder()).removeRecursively();
        QFile::remove(capture_folder());

        if (scenario == "upload_ok") {
            QCOMPARE(fakes_->clipboard, QStringList({QStringLiteral("https://ombrelo.test/AbCdEf")}));
            // The link is in the store at once.
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP);
            QCOMPARE(store.value(QStringLiteral("last_url")).toString(), QStringLiteral("https://ombrelo.test/AbCdEf"));
            QCOMPARE(fakes_->edits, 1);
            QCOMPARE(fakes_->uploaded_bytes_sizes.size(), 1);
            QVERIFY(fakes_->uploaded_bytes_sizes.first().toInt() > 0);
        }
        if (scenario == "edit_changes")
            QCOMPARE(f->uploaded_first_pixel, QColor(Qt::red));
        if (scenario == "upload_ok") {
            QVERIFY(!f->last_upload_path.isEmpty());
            QVERIFY(!QFileInfo::exists(f->last_upload_path));  // deleted after the upload
        }
        if (scenario == "ocr_text")
            QCOMPARE(fakes_->clipboard, QStringList({QStringLiteral("Größe ändern")}));
        if (scenario == "save_as" || scenario == "save_cancel") {
            // Taken from the tray: the dialog is not centred on the hidden window, which may be
            // on another screen, but comes up where the pointer is.
            QVERIFY(!w.isVisible());
            QVERIFY(!f->save_dialog_over_hidden_window);
        }
        if (scenario == "save_as") {
            // Loading the file again shows that a complete, readable image was written and not
            // just that a file exists.
            const QImage saved(f->save_dialog_answer);
            QCOMPARE(saved.size(), QSize(64, 48));
            QCOMPARE(saved.pixelColor(3, 3), QColor(10, 120, 200));
        }
        if (scenario == "save_cancel") {
            // The chosen folder is gone: the dialog starts in the home folder.
            QCOMPARE(QFileInfo(f->save_dialog_proposed).absolutePath(), QDir::homePath());
            QVERIFY(QString::fromUtf8(read_file(log_path()))
                        .contains(QStringLiteral(" - WARNING - Ungültiger lokaler Speicherpfad: ") +
                            pictures.filePath(QStringLiteral("deleted-since")) +
                            QStringLiteral(". Überspringe lokales Speichern.\n")));
        }
        // For "copy_local" this is the second result besides the clipboard. It is polled, as the
        // file may appear after the status.
        if (scenario == "save_local" || scenario == "copy_local")
            QTRY_COMPARE(QDir(pictures.path()).entryList(QDir::Files).size(), 1);
        if (mode == 0)
            QCOMPARE(fakes_->edits, 0);  // edited in the overlay already
    }

    // The pattern has a folder part and a name part. For the uploaded file only the name counts:
    // "<yyyy>/Mein_<title>" becomes "Mein_Screenshot.png", directly in the capture folder and
    // without a folder for the year.
    void capture_file_is_named_by_the_pattern()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        w.prefs().delay = 0;
        w.prefs().filename_pattern = QStringLiteral("<yyyy>/Mein_<title>");
        capture_until(w, QStringLiteral("Hochgeladen, Link kopiert."));
        // In the program's own folder, under the name the service is to show.
        QCOMPARE(QFileInfo(fakes_->last_upload_path).absolutePath(), capture_folder());
        QCOMPARE(QFileInfo(fakes_->last_upload_path).fileName(), QStringLiteral("Mein_Screenshot.png"));
        // Nobody but the user gets into it.
        QCOMPARE(int(QFile::permissions(capture_folder()) & 0x00ff), 0);
        QTRY_COMPARE(temp_files(), QStringList());
    }

    void upload_without_an_address_is_no_link()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        // The upload reports success, but the field that usually carries the link holds a message.
        // Treated as a link, it would land in the clipboard and in the store.
        fakes_->upload_answer = [](const QString &) { return UploadResult {true, UPLOAD_NO_ADDRESS}; };
        PictroveWindow w(services());
        w.prefs().delay = 0;
        capture_until(w, QStringLiteral("Upload erfolgreich (keine Adresse erhalten)"));
        QCOMPARE(status_label(w)->property("state").toString(), QStringLiteral("ok"));
        QVERIFY(fakes_->clipboard.isEmpty());
        // The message appears in the status and nowhere else: the last link stays empty in the
        // window and in the settings.
        QCOMPARE(w.last_url(), QString());
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP);
        QCOMPARE(store.value(QStringLiteral("last_url")).toString(), QString());
    }

    // Follows one capture through a failed upload, its place in the unsent folder and a second
    // upload from the tray menu. The tray entry is visible exactly while there is something to
    // send.
    void failed_upload_is_kept_and_sent_from_the_tray()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        fakes_->upload_answer = [](const QString &) {
            return UploadResult {false, QStringLiteral("Upload fehlgeschlagen (HTTP 503): Wartung")};
        };
        PictroveWindow w(services());
        w.prefs().delay = 0;
        QAction *entry = nullptr;
        // Searched among all actions and not with visible_entries(), because the entry exists from
        // the start but is hidden at this point.
        for (QAction *action : w.tray_menu()->actions()) {
            if (action->text() == QStringLiteral("Nicht gesendete Aufnahme hochladen"))
                entry = action;
        }
        QVERIFY(entry);
        QVERIFY(!entry->isVisible());
        capture_until(w, QStringLiteral("Upload fehlgeschlagen (HTTP 503): Wartung\nAufnahme gesichert: {kept}"));
        // The name is remembered, since the file is gone after the second upload and its name is
        // still needed for the comparison.
        const QStringList kept = unsent_files();
        QCOMPARE(kept.size(), 1);
        QVERIFY(entry->isVisible());

        // Sent again: from where it is kept, under its name; removed once it is sent.
        fakes_->upload_answer = [](const QString &) {
            return UploadResult {true, QStringLiteral("https://ombrelo.test/Wieder")};
        };
        entry->trigger();
        // The status still showed the failure until now, so this text can only come from the
        // second upload.
        QTRY_COMPARE(status_label(w)->text(), QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(QFileInfo(fakes_->last_upload_path).fileName(), kept.first());
        QCOMPARE(fakes_->clipboard.last(), QStringLiteral("https://ombrelo.test/Wieder"));
        // Checked without waiting: when the status reports success, the kept file must already be
        // deleted and the entry hidden.
        QCOMPARE(unsent_files(), QStringList());
        QVERIFY(!entry->isVisible());
    }

    void quitting_waits_for_running_uploads()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        auto f = fakes_;
        // Shared with the answer, which runs in the background and may still look at the flag
        // while the test is leaving its scope.
        auto release = std::make_shared<std::atomic_bool>(false);
        // Blocks like a slow server until it is released or cancelled. If both have happened,
        // cancelling wins, and the upload reports that it was stopped.
        f->upload_answer = [f, release](const QString &) {
            while (!*release && !f->upload_cancel.load()->load())
                QThread::msleep(10);
            if (f->upload_cancel.load()->load())
                return UploadResult {false, UPLOAD_CANCELLED};
            return UploadResult {true, QStringLiteral("https://ombrelo.test/Spaet")};
        };
        {
            // The upload ends within the wait: its link still reaches the clipboard, then the end.
            PictroveWindow w(services());
            w.prefs().delay = 0;
            w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(1)->click();
            w.take_screenshot();
            // The upload has to be running before the end is requested. Earlier, there would be no
            // upload to wait for.
            QTRY_VERIFY(f->upload_cancel.load() != nullptr);
            w.quit_application();
            QVERIFY(w.quitting());
            QCOMPARE(f->quits, 0);
            QCOMPARE(status_label(w)->text(), QStringLiteral("Beende nach den laufenden Uploads (höchstens 10 s) …"));
            // Nothing new starts meanwhile.
            w.take_screenshot();
            QCOMPARE(f->captures, 1);
            *release = true;
            // The end comes by itself after the upload has finished, without a second call, and
            // the link is in the clipboard by then.
            QTRY_COMPARE(f->quits, 1);
            QCOMPARE(f->clipboard, QStringList({QStringLiteral("https://ombrelo.test/Spaet")}));
        }
        {
            // "Beenden" once more ends at once; the upload is stopped and its capture kept.
            *release = false;
            // Set back to null so that the wait below notices the upload of the new window and is
            // not satisfied by the pointer from the first one.
            f->upload_cancel = nullptr;
            f->quits = 0;
            PictroveWindow w(services());
            w.prefs().delay = 0;
            // No mode is clicked this time: the click in the first block has been stored, and the
            // new window starts with it.
            w.take_screenshot();
            QTRY_VERIFY(f->upload_cancel.load() != nullptr);
            w.quit_application();
            QCOMPARE(f->quits, 0);
            w.quit_application();
            // The second call ends the program without waiting for the upload to react, so this is
            // checked at once, while the kept file is polled for.
            QCOMPARE(f->quits, 1);
            QTRY_COMPARE(unsent_files().size(), 1);
            QVERIFY(f->upload_cancel.load()->load());
        }
        // Nothing to wait for: at once.
        f->quits = 0;
        // One capture is still in the unsent folder. It does not hold up the end; only running
        // uploads do.
        PictroveWindow w(services());
        w.quit_application();
        QCOMPARE(f->quits, 1);
    }

    void open_dialog_starts_in_the_pictures_folder()
    {
        const QByteArray home = qgetenv("HOME");
        // Puts HOME back even when a check leaves the test early. Without it the following tests
        // would run with a home folder that has been deleted.
        auto restore = qScopeGuard([home] { qputenv("HOME", home); });
        QTemporaryDir user;
        qputenv("HOME", user.path().toUtf8());
        PictroveWindow w(services());
        // No pictures folder: the home folder, never the working folder.
        w.open_image_in_editor();
        QVERIFY(QDir::homePath() == user.path());
        // The dialog's answer is empty here, so it counts as cancelled and no folder is
        // remembered.
        QCOMPARE(fakes_->open_dialog_starts.last(), user.path());
        QVERIFY(QDir().mkpath(user.filePath(QStringLiteral("Pictures"))));
        // The same window finds the folder that has just been created, so the start is determined
        // at every opening and not once at construction.
        w.open_image_in_editor();
        QCOMPARE(fakes_->open_dialog_starts.last(), user.filePath(QStringLiteral("Pictures")));
        // The folder of the last file chosen.
        QVERIFY(QDir().mkpath(user.filePath(QStringLiteral("Bilder/alt"))));
        // The folder exists but the file does not. The folder is remembered all the same, even
        // though no image can be loaded from it.
        fakes_->open_dialog_answer = user.filePath(QStringLiteral("Bilder/alt/kein-bild.png"));
        w.open_image_in_editor();
        // With an empty answer the next dialog is cancelled, so what it starts with can only come
        // from the file chosen before.
        fakes_->open_dialog_answer.clear();
        w.open_image_in_editor();
        QCOMPARE(fakes_->open_dialog_starts.last(), user.filePath(QStringLiteral("Bilder/alt")));
    }

    void revoked_account_returns_to_the_sign_in_page()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        // The server's refusal arrives as the error text of an ordinary failed upload. The window
        // must recognise this one text and sign the user out instead of just showing it.
        fakes_->upload_answer = [](const QString &) { return UploadResult {false, REVOKED}; };
        PictroveWindow w(services());
        w.prefs().delay = 0;
        w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(1)->click();
        w.take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(w.current_page(), int(PictroveWindow::PAGE_LOGIN), 5000);
        QVERIFY(!w.account());
        QVERIFY(!QFileInfo::exists(account_file_path()));
        // The window was not shown before the capture. It comes up by itself, because the user has
        // to sign in again.
        QVERIFY(w.isVisible());
        bool shown = false;
        for (QLabel *label : w.findChildren<QLabel *>())
            shown = shown || (label->isVisible() && label->text() == REVOKED);
        QVERIFY(shown);
        QTRY_COMPARE(temp_files(), QStringList());
    }

    void server_address_must_be_http()
    {
        PictroveWindow w(services());
        w.findChild<QLineEdit *>(QStringLiteral("serverEdit"))->setText(QStringLiteral("ftp://ombrelo.test"));
        w.start_login(false);
        bool shown = false;
        for (QLabel *label : w.findChildren<QLabel *>())
            shown = shown || label->text() == QStringLiteral("Die Server-Adresse muss mit https:// beginnen.");
        QVERIFY(shown);
    }

    void cancelled_sign_in_says_so()
    {
        WindowServices s = services();
        // The real worker instead of the default null. The browser is still replaced, so the
        // address it wants to open lands in `opened`.
        s.make_login_worker = [](const QString &server, bool device) { return new LoginWorker(server, device); };
        PictroveWindow w(std::move(s));
        w.show();
        // The address ends in a slash, but the page opened below is ".../connect" with a single
        // slash, so the slash at the end is removed.
        w.findChild<QLineEdit *>(QStringLiteral("serverEdit"))->setText(QStringLiteral("http://127.0.0.1:9/"));
        QPushButton *login = login_button(w);
        QVERIFY(login);
        w.start_login(false);
        QVERIFY(!login->isEnabled());
        // The worker asks for the service's page on its loopback redirect.
        QTRY_COMPARE(fakes_->opened.size(), 1);
        QVERIFY(fakes_->opened[0].startsWith(QStringLiteral("http://127.0.0.1:9/connect?client_id=pictrove-desktop&")));
        // The redirect goes to a port on this computer that is not known beforehand, so the
        // comparison stops after the encoded colon "%3A".
        QVERIFY(fakes_->opened[0].contains(QStringLiteral("redirect_uri=http%3A%2F%2F127.0.0.1%3A")));
        w.cancel_login();
        // The button is usable again as soon as cancel_login() returns, without waiting for the
        // worker to end.
        QVERIFY(login->isEnabled());
        // Said at once, by the page itself: the cancelled worker's own message no longer counts.
        bool shown = false;
        for (QLabel *label : w.findChildren<QLabel *>())
            shown = shown || (label->text() == QStringLiteral("Anmeldung abgebrochen.") && label->isVisible());
        QVERIFY(shown);
    }

    // Only the current sign-in's signals count: a success that comes after "Abbrechen" does not
    // sign in, and a late failure of a cancelled sign-in does not reset the page of a newer one.
    void only_the_current_sign_in_counts()
    {
        // Declared before the window, so the list is still there for as long as the window can
        // call the factory that refers to it.
        QList<LateWorker *> workers;
        WindowServices s = services();
        s.make_login_worker = [&workers](const QString &, bool) {
            // The number of workers made so far decides which one comes next: the first succeeds
            // late as "Spät", the second fails late with "Alt", and the third succeeds as "Neu"
            // and is the one that counts.
            LateWorker *worker = workers.isEmpty()
                ? new LateWorker([](LateWorker *w) { emit w->succeeded(sign_in_result(QStringLiteral("Spät"))); })
                : workers.size() == 1
                ? new LateWorker([](LateWorker *w) { emit w->failed(QStringLiteral("Alt")); })
                : new LateWorker([](LateWorker *w) { emit w->succeeded(sign_in_result(QStringLiteral("Neu"))); });
            workers.append(worker);
            return worker;
        };
        PictroveWindow w(std::move(s));
        w.show();
        QPushButton *login = login_button(w);
        QVERIFY(login);

        // Cancelled, then its success arrives.
        w.start_login(false);
        w.cancel_login();
        // Gives the cancelled worker about 20 of its 5 ms steps to send its success, and the event
        // loop the chance to deliver it. Without the pause the checks would run before the signal
        // they are about.
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QVERIFY(!w.account());
        // The window's account and the stored one are checked separately, so a late success may
        // neither change the display nor be saved.
        QVERIFY(!current());
        QCOMPARE(w.current_page(), int(PictroveWindow::PAGE_LOGIN));
        QVERIFY(login->isEnabled());

        // Cancelled, then a new sign-in starts before the old one's failure arrives.
        w.start_login(false);
        w.cancel_login();
        w.start_login(false);
        QTest::qWait(100);
        QCoreApplication::processEvents();
        // The third worker is still waiting, so the button has to stay disabled. The second one's
        // failure would enable it if it were taken for the current sign-in.
        QVERIFY(!login->isEnabled());
        for (QLabel *label : w.findChildren<QLabel *>())
            QVERIFY(label->text() != QStringLiteral("Alt"));

        // The current one's answer counts.
        workers.last()->release = true;
        QTRY_VERIFY(w.account());
        QCOMPARE(w.account()->account, QStringLiteral("Neu"));
        QCOMPARE(current()->account, QStringLiteral("Neu"));
        sign_out(false);
    }

    void device_code_is_shown_as_text_and_link()
    {
        PictroveWindow w(services());
        w.show();
        // The address contains an ampersand and a tag, so it must be escaped both in the link's
        // target and in its visible text.
        w.show_code(QStringLiteral("WXYZ-1234"), QStringLiteral("https://ombrelo.test/device?c=1&x=<b>"));
        auto *code = w.findChild<QLabel *>(QStringLiteral("code"));
        QCOMPARE(code->text(), QStringLiteral("WXYZ-1234"));
        QVERIFY(code->isVisible());
        bool link = false;
        for (QLabel *label : w.findChildren<QLabel *>()) {
            const QString t = label->text();
            // The label has no name to search for and is recognised by how its sentence begins. If
            // it is missing, `link` stays false and the test fails.
            if (t.startsWith(QStringLiteral("Öffne ")))
                link = t.contains(QStringLiteral("<a href=\"")) && t.contains(QStringLiteral("&lt;b&gt;</a>")) &&
                    t.endsWith(QStringLiteral(" auf einem Gerät mit Browser und bestätige diesen Code:"));
        }
        QVERIFY(link);
        // Anything but http or https is shown, never linked.
        w.show_code(QStringLiteral("A"), QStringLiteral("javascript:alert(1)"));
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("Öffne ")))
                QVERIFY(!label->text().contains(QStringLiteral("<a ")));
        }
    }

    void mode_click_is_stored_at_once()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(2)->click();
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP);
        // The mode is stored under its name and not as the index 2, so the setting does not depend
        // on the order of the buttons.
        QCOMPARE(store.value(QStringLiteral("mode")).toString(), QStringLiteral("Aktuelles Fenster"));
        // The first window is still open, so the second one can have the mode only because the
        // click itself stored it and not because closing did.
        PictroveWindow again(services());
        QCOMPARE(again.current_mode(), QStringLiteral("Aktuelles Fenster"));
    }
};

// The test class with Q_OBJECT is defined in this source file and not in a header, so the
// generated moc code has to be included below, after the class is known.
PICTROVE_TEST_MAIN_OFFSCREEN(MainWindowTest)
#include "test_main_window.moc"
