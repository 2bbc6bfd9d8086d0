// The settings dialog offscreen: its sections for each kind of upload record, every field coming
// back unchanged when nothing is touched, each control changing exactly its own field, the
// double-assignment refusal and the defaults button, the upload values it corrects (a domain
// missing from the list, a retention outside the range), the platform's choices, and the file
// manager button acting at once in a private home.
#include "editor/keymap.h"
#include "platform/autostart.h"
#include "platform/desktop_file.h"
#include "platform/desktop_support.h"
#include "platform/file_manager.h"
#include "shell/settings_dialog.h"
#include "support/testmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>

#include <functional>

using namespace pictrove;
using pictrove::platform::AutostartManager;
using pictrove::platform::FileManagerIntegration;
using pictrove::platform::write_file;
using pictrove::testing::DesktopSandbox;

namespace {

// A record in which every field differs from its default and lies in the dialog's ranges.
SettingsInput sample_input()
{
    // A field the dialog drops would come back as its default. Because no value here is a default,
    // such a loss shows up as a difference instead of passing by luck.
    SettingsInput in;
    Prefs &p = in.prefs;
    p.delay = 3;
    p.tool = QStringLiteral("grim");
    p.region_live = true;
    p.show_magnifier = false;
    // Grid and zoom leave room on both sides, so one step up or down in the control test is not
    // stopped by a limit.
    p.magnifier_pixel_count = 21;
    p.magnifier_zoom = 12;
    p.notify = false;
    p.direct_link = true;
    p.tray = false;
    p.save_locally = true;
    p.local_save_path = QStringLiteral("/srv/bilder/sehr/langer/pfad/zu/den/screenshots/von/heute");
    p.filename_pattern = QStringLiteral("shot_<hh><mm>.png");
    p.auto_update = true;
    p.update_channel = QStringLiteral("ptb");
    p.sync_prefs = false;
    // Four positions: the first is the main hotkey, which this dialog does not edit, the other
    // three have fields. The third is empty on purpose, so that recording into an unset hotkey is
    // covered.
    in.hotkeys = {QStringLiteral("print_screen"), QStringLiteral("f9"), QString(), QStringLiteral("ctrl+alt+s")};
    in.editor_keys = keymap::defaults();
    in.editor_keys[QStringLiteral("upload")] = QStringLiteral("Ctrl+U");
    in.editor_keys[keymap::WHEEL_MODIFIER] = QStringLiteral("shift");
    return in;
}

UploadRecord uploads(bool premium = false)
{
    UploadRecord r;
    // The current domain is the middle one of the list below. The key Down therefore reaches
    // kurz.es and Home reaches i.ombrelo.test, and neither is a move that goes nowhere.
    r.settings.domain = QStringLiteral("ombrelo.test");
    r.settings.domains = {QStringLiteral("i.ombrelo.test"), QStringLiteral("ombrelo.test"), QStringLiteral("kurz.es")};
    r.settings.retention_days = 30;
    r.settings.retention_min = 1;
    r.settings.retention_max = 90;
    r.settings.premium = premium;
    return r;
}

UploadRecord failed_upload(const QString &message)
{
    // A record with an error still has a settings member, here with its initial values. Code has
    // to look at the error first, as expected_for() does.
    UploadRecord r;
    r.error = message;
    return r;
}

// What get_settings gives for `in` when nothing is touched.
SettingsResult expected_for(const SettingsInput &in, const std::optional<UploadRecord> &upload)
{
    const Prefs &p = in.prefs;
    SettingsResult r;
    r.delay = p.delay;
    r.tool = p.tool;
    r.region_live = p.region_live;
    r.show_magnifier = p.show_magnifier;
    r.magnifier_pixel_count = p.magnifier_pixel_count;
    r.magnifier_zoom = p.magnifier_zoom;
    r.notify = p.notify;
    r.tray = p.tray;
    r.auto_update = p.auto_update;
    r.update_channel = p.update_channel;
    r.sync_prefs = p.sync_prefs;
    // Taken from the system and not from the record, because the check box shows whether autostart
    // is really set up. The record has no such field to copy.
    r.autostart = AutostartManager::is_autostart_enabled();
    r.save_locally = p.save_locally;
    r.local_save_path = p.local_save_path;
    r.filename_pattern = p.filename_pattern;
    r.hotkeys = in.hotkeys;
    r.editor_keys = in.editor_keys;
    // Signed out (no record) and failed loading both leave the upload part unset. The direct link
    // is filled in for premium accounts alone, so for a normal account it stays unset and not
    // false.
    if (upload && !upload->error) {
        r.upload = UploadChoice {upload->settings.domain, upload->settings.retention_days};
        if (upload->settings.premium)
            r.direct_link = p.direct_link;
    }
    return r;
}

// The fields that differ, by name, for a readable failure.
QStringList differences(const SettingsResult &a, const SettingsResult &b)
{
    QStringList out;
    // Collects the name of each unequal field. The list of calls below has to grow with
    // SettingsResult: a field compared by its operator== but not named here would fail a test with
    // an empty message.
    const auto check = [&](const char *name, bool same) {
        if (!same)
            out << QString::fromLatin1(name);
    };
    check("delay", a.delay == b.delay);
    check("tool", a.tool == b.tool);
    check("region_live", a.region_live == b.region_live);
    check("show_magnifier", a.show_magnifier == b.show_magnifier);
    check("magnifier_pixel_count", a.magnifier_pixel_count == b.magnifier_pixel_count);
    check("magnifier_zoom", a.magnifier_zoom == b.magnifier_zoom);
    check("notify", a.notify == b.notify);
    check("tray", a.tray == b.tray);
    check("auto_update", a.auto_update == b.auto_update);
    check("update_channel", a.update_channel == b.update_channel);
    check("sync_prefs", a.sync_prefs == b.sync_prefs);
    check("autostart", a.autostart == b.autostart);
    check("save_locally", a.save_locally == b.save_locally);
    check("local_save_path", a.local_save_path == b.local_save_path);
    check("filename_pattern", a.filename_pattern == b.filename_pattern);
    check("hotkeys", a.hotkeys == b.hotkeys);
    check("editor_keys", a.editor_keys == b.editor_keys);
    check("upload", a.upload == b.upload);
    check("direct_link", a.direct_link == b.direct_link);
    return out;
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopSandbox> box_;
    QStringList informed_;
    QStringList warned_;
    QStringList recorded_;       // "plain" or "combination", one per recorder run
    // Empty means that the recorder took no key.
    QString record_answer_;      // what the recorder gives
    QStringList folder_starts_;  // where the folder chooser opened
    // Empty means that the user cancelled the chooser.
    QString folder_answer_;
    // The first entry matters: it is what the dialog falls back to when the record names a tool
    // that is not in the list.
    QStringList tools_ = {QStringLiteral("Auto"), QStringLiteral("KWin"), QStringLiteral("grim")};
    QString print_hint_;

    SettingsDialogServices services()
    {
        // Starts from the real services and replaces those that would open a window and wait for
        // someone, which would block the run.
        SettingsDialogServices s = SettingsDialogServices::defaults();
        // The lambda captures this and reads record_answer_ when it is called, so a test may set
        // the answer after the dialog has been built. The folder answer works the same way.
        s.record_key = [this](QWidget *, bool combination) {
            recorded_ << (combination ? QStringLiteral("combination") : QStringLiteral("plain"));
            return record_answer_;
        };
        s.choose_folder = [this](QWidget *, const QString &title, const QString &start) {
            folder_starts_ << title + QStringLiteral(": ") + start;
            return folder_answer_;
        };
        s.inform = [this](QWidget *, const QString &title, const QString &text) { informed_ << title + ": " + text; };
        s.warn = [this](QWidget *, const QString &title, const QString &text) { warned_ << title + ": " + text; };
        // Copied here, unlike the answers above. A test that wants other tools or a hint has to
        // set the members before it calls dialog().
        s.screenshot_tools = tools_;
        s.print_key_hint = print_hint_;
        return s;
    }

    std::unique_ptr<AdvancedSettingsDialog> dialog(
        const SettingsInput &in = sample_input(), const std::optional<UploadRecord> &upload = uploads())
    {
        return std::make_unique<AdvancedSettingsDialog>(nullptr, in, upload, services());
    }

private slots:
    void init()
    {
        // A new sandbox for each test and each data row, so an autostart entry or a service menu
        // written by one is not found by the next. cleanup() drops it again, also after a failed
        // check.
        box_ = std::make_unique<DesktopSandbox>();
        informed_.clear();
        warned_.clear();
        recorded_.clear();
        record_answer_.clear();
        folder_starts_.clear();
        folder_answer_.clear();
        // platform_choices() shortens this list and sets the hint, so both need their starting
        // values back.
        tools_ = {QStringLiteral("Auto"), QStringLiteral("KWin"), QStringLiteral("grim")};
        print_hint_.clear();
    }
    void cleanup() { box_.reset(); }

    void frame_and_sections_for_each_upload_record_data()
    {
        QTest::addColumn<int>("kind");  // 0 signed out, 1 loading failed, 2 normal, 3 premium
        QTest::newRow("signed out") << 0;
        QTest::newRow("loading failed") << 1;
        QTest::newRow("normal account") << 2;
        QTest::newRow("premium account") << 3;
    }
    void frame_and_sections_for_each_upload_record()
    {
        QFETCH(int, kind);
        std::optional<UploadRecord> upload;
        // A service's text with markup in it: shown as it is.
        const QString message = QStringLiteral("Ombrelo ist gerade nicht erreichbar: <b>503</b> & mehr");
        // For kind 0 the record stays unset, which is how the dialog learns that nobody is signed
        // in.
        if (kind == 1)
            upload = failed_upload(message);
        else if (kind >= 2)
            upload = uploads(kind == 3);
        const auto d = dialog(sample_input(), upload);

        QCOMPARE(d->windowTitle(), QStringLiteral("Einstellungen"));
        QCOMPARE(d->minimumSize(), QSize(400, 450));
        QVERIFY(d->isModal());
        QCOMPARE(d->widgets().save->text(), QStringLiteral("Speichern"));
        QCOMPARE(d->widgets().save->objectName(), QStringLiteral("primaryButton"));
        QCOMPARE(d->widgets().cancel->text(), QStringLiteral("Abbrechen"));

        QStringList titles = {QStringLiteral("Weitere Hotkeys"), QStringLiteral("Aufnahme"),
            QStringLiteral("Tastenkürzel beim Bearbeiten"), QStringLiteral("Lokal speichern"),
            QStringLiteral("Programm"), QStringLiteral("Dateimanager: Dolphin (KDE)")};
        // The upload section disappears only when signed out. After a failed load it stays,
        // because it has to show the error.
        if (kind > 0)
            titles.prepend(QStringLiteral("Uploads"));
        QCOMPARE(d->section_titles(), titles);

        const auto &w = d->widgets();
        // Controls that do not apply are not created at all, so their pointers are null. Comparing
        // both sides as truth values checks presence and absence in one line.
        QCOMPARE(w.upload_error != nullptr, kind == 1);
        if (kind == 1) {
            QCOMPARE(w.upload_error->text(), QStringLiteral("Nicht geladen: ") + message);
            // A QLabel left on automatic detection would take the <b> in the message for rich text
            // and hide the tags. Plain text shows them literally.
            QCOMPARE(w.upload_error->textFormat(), Qt::PlainText);
            QVERIFY(w.upload_error->wordWrap());
        }
        QCOMPARE(w.domain != nullptr, kind >= 2);
        QCOMPARE(w.retention != nullptr, kind >= 2);
        QCOMPARE(w.direct_link != nullptr, kind == 3);
        if (kind >= 2) {
            // The number comes from the record's retention_max of 90, the value beside the slider
            // from its retention_days of 30.
            QCOMPARE(w.retention_hint->text(), QStringLiteral("Mit deinem Konto bis zu 90 Tage."));
            QCOMPARE(w.retention_value->text(), QStringLiteral("30 Tage"));
        }
        if (kind == 3) {
            QCOMPARE(w.direct_link->text(), QStringLiteral("Direktlink zum Bild (/p/) statt Bildseite"));
            QVERIFY(w.direct_link->isChecked());
        }

        // The result carries upload values only when there were some, and the direct link only
        // for premium accounts.
        QVERIFY(d->get_settings().upload.has_value() == (kind >= 2));
        QVERIFY(d->get_settings().direct_link.has_value() == (kind == 3));
    }

    void nothing_touched_gives_every_field_back_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("autostart");
        QTest::newRow("signed out") << 0 << false;
        QTest::newRow("loading failed") << 1 << false;
        QTest::newRow("normal, autostart on") << 2 << true;
        QTest::newRow("premium") << 3 << false;
    }
    void nothing_touched_gives_every_field_back()
    {
        QFETCH(int, kind);
        QFETCH(bool, autostart);
        std::optional<UploadRecord> upload;
        if (kind == 1)
            upload = failed_upload(QStringLiteral("kaputt"));
        else if (kind >= 2)
            upload = uploads(kind == 3);
        // The check box shows what the system does, whatever the record says.
        if (autostart)
            QVERIFY(write_file(AutostartManager::autostart_file(), "[Desktop Entry]\nExec=/bin/true\n"));
        // Built after the autostart file is in place, since the box is to show the state found on
        // the system. The next line checks the box by itself, because expected_for() asks
        // AutostartManager and would not notice a wrong expectation.
        const auto d = dialog(sample_input(), upload);
        QCOMPARE(d->widgets().autostart->isChecked(), autostart);
        const SettingsResult result = d->get_settings();
        const SettingsResult expected = expected_for(sample_input(), upload);
        QVERIFY2(result == expected, qPrintable(differences(result, expected).join(", ")));

        // The defaults of an empty record come back as they are too.
        const auto plain = dialog(SettingsInput {Prefs {}, QStringList(HOTKEY_COUNT, QString()), {}}, std::nullopt);
        // The dialog was given an empty key map, yet the full defaults are expected. A map with no
        // entries means the defaults, while a map with some entries leaves the absent actions
        // without a key, as editor_keys_of_the_record() shows.
        SettingsResult defaults = expected_for(
            SettingsInput {Prefs {}, QStringList(HOTKEY_COUNT, QString()), keymap::defaults()}, std::nullopt);
        // The list's first entry is expected here, whatever name an empty Prefs holds.
        defaults.tool = tools_.first();
        QVERIFY2(
            plain->get_settings() == defaults, qPrintable(differences(plain->get_settings(), defaults).join(", ")));
    }

    void each_control_changes_exactly_its_field()
    {
        // One row of the table: act operates the control as a user would, and expect makes the one
        // matching change to the result taken beforehand.
        struct Change {
            const char *name;
            std::function<void(AdvancedSettingsDialog &)> act;
            std::function<void(SettingsResult &)> expect;
        };
        const QString upload_action = QStringLiteral("upload");
        // The expected numbers follow from sample_input() and uploads(true): the grid goes up by 2
        // from 21 to 23, the zoom down by 2 from 12 to 10, and a page step of 7 takes the
        // retention from 30 to 37. Clicks toggle, so each box ends at the opposite of its sample
        // value.
        const QList<Change> changes = {
            {"delay", [](auto &d) { d.widgets().delay->setValue(7); }, [](auto &r) { r.delay = 7; }},
            {"screen source", [](auto &d) { d.widgets().tool->setCurrentIndex(1); },
                [](auto &r) { r.tool = QStringLiteral("KWin"); }},
            {"area capture", [](auto &d) { d.widgets().region->setCurrentIndex(0); },
                [](auto &r) { r.region_live = false; }},
            {"magnifier", [](auto &d) { d.widgets().magnifier->click(); }, [](auto &r) { r.show_magnifier = true; }},
            {"grid", [](auto &d) { d.widgets().grid->stepUp(); }, [](auto &r) { r.magnifier_pixel_count = 23; }},
            {"zoom", [](auto &d) { d.widgets().zoom->stepDown(); }, [](auto &r) { r.magnifier_zoom = 10; }},
            {"notifications", [](auto &d) { d.widgets().notify->click(); }, [](auto &r) { r.notify = true; }},
            {"tray", [](auto &d) { d.widgets().tray->click(); }, [](auto &r) { r.tray = true; }},
            {"automatic updates", [](auto &d) { d.widgets().auto_update->click(); },
                [](auto &r) { r.auto_update = false; }},
            {"channel", [](auto &d) { d.widgets().channel->setCurrentIndex(0); },
                [](auto &r) { r.update_channel = QStringLiteral("stable"); }},
            {"sync", [](auto &d) { d.widgets().sync->click(); }, [](auto &r) { r.sync_prefs = true; }},
            {"autostart", [](auto &d) { d.widgets().autostart->click(); }, [](auto &r) { r.autostart = true; }},
            {"save locally", [](auto &d) { d.widgets().save_locally->click(); },
                [](auto &r) { r.save_locally = false; }},
            {"folder",
                [this](auto &d) {
                    folder_answer_ = QStringLiteral("/tmp/anderswo");
                    d.widgets().choose_folder->click();
                },
                [](auto &r) { r.local_save_path = QStringLiteral("/tmp/anderswo"); }},
            {"pattern",
                [](auto &d) {
                    // Selecting everything first makes the typed text replace the old pattern
                    // instead of being added to it.
                    d.widgets().pattern->selectAll();
                    QTest::keyClicks(d.widgets().pattern, QStringLiteral("x.png"));
                },
                [](auto &r) { r.filename_pattern = QStringLiteral("x.png"); }},
            {"hotkey 2",
                [this](auto &d) {
                    // The buttons count from the first hotkey the dialog edits, the result from
                    // the main hotkey. Button 0 therefore belongs to hotkeys[1], button 1 to
                    // hotkeys[2].
                    record_answer_ = QStringLiteral("f10");
                    d.widgets().record_hotkey[0]->click();
                },
                [](auto &r) { r.hotkeys[1] = QStringLiteral("f10"); }},
            {"hotkey 3 (empty) recorded",
                [this](auto &d) {
                    record_answer_ = QStringLiteral("pause");
                    d.widgets().record_hotkey[1]->click();
                },
                [](auto &r) { r.hotkeys[2] = QStringLiteral("pause"); }},
            {"hotkey 4 cleared", [](auto &d) { d.widgets().clear_hotkey[2]->click(); },
                [](auto &r) { r.hotkeys[3].clear(); }},
            {"editor key",
                [this, upload_action](auto &d) {
                    // The buttons for editor keys are looked up by action name, not by position.
                    record_answer_ = QStringLiteral("Ctrl+Shift+S");
                    d.widgets().key_record.value(upload_action)->click();
                },
                [upload_action](auto &r) { r.editor_keys[upload_action] = QStringLiteral("Ctrl+Shift+S"); }},
            {"editor key cleared", [](auto &d) { d.widgets().key_clear.value(QStringLiteral("ocr"))->click(); },
                [](auto &r) { r.editor_keys[QStringLiteral("ocr")].clear(); }},
            {"drag modifier", [](auto &d) { d.widgets().drag_modifier->setCurrentIndex(3); },
                [](auto &r) { r.editor_keys[keymap::DRAG_MODIFIER] = QStringLiteral("meta"); }},
            {"domain", [](auto &d) { QTest::keyClick(d.widgets().domain, Qt::Key_Down); },
                [](auto &r) { r.upload->domain = QStringLiteral("kurz.es"); }},
            {"retention", [](auto &d) { d.widgets().retention->triggerAction(QAbstractSlider::SliderPageStepAdd); },
                [](auto &r) { r.upload->retention_days = 37; }},
            {"direct link", [](auto &d) { d.widgets().direct_link->click(); }, [](auto &r) { r.direct_link = false; }},
        };
        // A fresh dialog for each row keeps one change from hiding another. The account is premium
        // so that the direct link exists and can be clicked.
        for (const Change &change : changes) {
            const auto d = dialog(sample_input(), uploads(true));
            // Taken from the untouched dialog, so the comparison is about this one change. That an
            // untouched dialog returns its input is proved by the test before.
            SettingsResult expected = d->get_settings();
            change.act(*d);
            change.expect(expected);
            const SettingsResult result = d->get_settings();
            QVERIFY2(result == expected,
                qPrintable(QString::fromLatin1(change.name) + QStringLiteral(": ") +
                    differences(result, expected).join(", ")));
        }
        // Three of the rows use a recorder: the two hotkeys ask for a plain key, the editor action
        // for a combination. The rows that clear a key must not start one.
        QCOMPARE(
            recorded_, QStringList({QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("combination")}));
        // The editor key's field shows the native German text.
        const auto d = dialog();
        record_answer_ = QStringLiteral("Ctrl+Shift+S");
        d->record_editor_key(upload_action);
        // The field shows translated key names, but the stored value keeps the portable form
        // Ctrl+Shift+S, as the check further down confirms.
        QCOMPARE(d->widgets().key_fields.value(upload_action)->text(), QStringLiteral("Strg+Umschalt+S"));
        // A recorder that took nothing changes nothing.
        record_answer_.clear();
        d->record_editor_key(upload_action);
        // The method takes the position in the hotkey list, so 1 is "f9" here. The button for the
        // same hotkey has index 0.
        d->record_hotkey(1);
        QCOMPARE(d->get_settings().editor_keys.value(upload_action), QStringLiteral("Ctrl+Shift+S"));
        QCOMPARE(d->get_settings().hotkeys.value(1), QStringLiteral("f9"));
    }

    void retention_label_follows_the_slider()
    {
        const auto d = dialog();
        QSlider *slider = d->widgets().retention;
        QLabel *label = d->widgets().retention_value;
        QCOMPARE(slider->minimum(), 1);
        QCOMPARE(slider->maximum(), 90);
        QCOMPARE(slider->singleStep(), 1);
        QCOMPARE(slider->pageStep(), 7);
        // Room for the longest text, the one at the maximum, plus 4 pixels. With a width reserved
        // for it, the label does not push the slider about when the number gets shorter or longer.
        QCOMPARE(label->minimumWidth(), label->fontMetrics().horizontalAdvance(QStringLiteral("90 Tage")) + 4);
        slider->triggerAction(QAbstractSlider::SliderToMinimum);
        // One day takes the singular. The next step up, to 2, has to bring the plural back.
        QCOMPARE(label->text(), QStringLiteral("1 Tag"));
        QCOMPARE(d->get_settings().upload->retention_days, 1);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(label->text(), QStringLiteral("2 Tage"));
    }

    void the_wheel_scrolls_past_controls_without_focus()
    {
        const auto d = dialog();
        d->show();
        // Keyboard focus belongs to the active window, so without this the setFocus() calls below
        // would have no visible effect on hasFocus().
        QApplication::setActiveWindow(d.get());
        QSlider *slider = d->widgets().retention;
        // One wheel notch downwards (-120), sent straight to the widget. sendEvent() returns after
        // the event has been handled, so the values can be read right away.
        const auto wheel = [](QWidget *target) {
            QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
        };
        // Gives the focus to a control that has no use for the wheel, so neither the slider nor
        // the delay field has it.
        d->widgets().save->setFocus();
        wheel(slider);
        wheel(d->widgets().delay);
        QCOMPARE(slider->value(), 30);
        // Comparing the whole result covers the delay field too, and any other control the wheel
        // might have reached.
        QCOMPARE(d->get_settings(), expected_for(sample_input(), uploads()));
        // Once chosen, the control takes the wheel.
        slider->setFocus();
        // The focus may arrive through the event loop, so the check is repeated until it does or
        // time runs out.
        QTRY_VERIFY(slider->hasFocus());
        wheel(slider);
        // Just a change is demanded. How far one notch moves a slider depends on the application's
        // scroll settings.
        QVERIFY(slider->value() != 30);
        QCOMPARE(d->get_settings().upload->retention_days, slider->value());
    }

    void retention_outside_the_range_is_shown_corrected_and_sent_only_when_moved()
    {
        UploadRecord upload = uploads();
        upload.settings.retention_days = 400;
        upload.settings.retention_max = 365;
        const auto d = dialog(sample_input(), upload);
        // 400 lies above the maximum, so the slider and its label show 365. What is shown and what
        // is returned differ from here on until the user acts.
        QCOMPARE(d->widgets().retention->value(), 365);
        QCOMPARE(d->widgets().retention_value->text(), QStringLiteral("365 Tage"));
        // Not moved: the stored value stands, so the window sends nothing the service refuses.
        QCOMPARE(d->get_settings().upload->retention_days, 400);
        // A key that cannot move it further still counts as the user's choice of the maximum.
        d->widgets().retention->triggerAction(QAbstractSlider::SliderToMaximum);
        // The slider stood at 365 already, so its value did not change. Comparing the value before
        // and after would miss this action, yet the result has to switch from 400 to 365.
        QCOMPARE(d->get_settings().upload->retention_days, 365);

        // Below the range the same; a service range without width gives a fixed slider.
        upload.settings.retention_days = 0;
        upload.settings.retention_min = 7;
        // The maximum is below the minimum here. The minimum wins, so the slider has 7 at both
        // ends, and the stored 0 is still returned because nothing was moved.
        upload.settings.retention_max = 3;
        const auto low = dialog(sample_input(), upload);
        QCOMPARE(low->widgets().retention->value(), 7);
        QCOMPARE(low->widgets().retention->maximum(), 7);
        QCOMPARE(low->get_settings().upload->retention_days, 0);
    }

    void domain_missing_from_the_list_is_kept()
    {
        UploadRecord upload = uploads();
        upload.settings.domain = QStringLiteral("<b>alt</b>.ombrelo.test");
        const auto d = dialog(sample_input(), upload);
        QComboBox *domain = d->widgets().domain;
        // The three domains of the list plus the current one. Without the extra entry the box
        // would show another domain, and saving would change the account without the user's doing.
        QCOMPARE(domain->count(), 4);
        QCOMPARE(domain->currentText(), QStringLiteral("<b>alt</b>.ombrelo.test"));
        QCOMPARE(d->get_settings().upload->domain, QStringLiteral("<b>alt</b>.ombrelo.test"));
        // The user may still pick one of the list.
        domain->setFocus();
        // Home picks the first entry of the list, which shows that the added domain does not stand
        // at the top.
        QTest::keyClick(domain, Qt::Key_Home);
        QCOMPARE(d->get_settings().upload->domain, QStringLiteral("i.ombrelo.test"));

        // Without a list: the one domain.
        upload.settings.domains.clear();
        const auto single = dialog(sample_input(), upload);
        QCOMPARE(single->widgets().domain->count(), 1);
        QCOMPARE(single->get_settings().upload->domain, upload.settings.domain);
    }

    void double_assignments_refuse_saving_until_the_defaults_are_back()
    {
        const auto d = dialog();
        // Shown because isVisible() on the label is true only while its window is visible as well.
        d->show();
        QLabel *conflicts = d->widgets().conflicts;
        QVERIFY(conflicts->isHidden());
        QCOMPARE(conflicts->objectName(), QStringLiteral("status"));
        QCOMPARE(conflicts->property("state").toString(), QStringLiteral("error"));

        // Undo has Ctrl+Z by default, so this makes the first conflict. Setting a key does not
        // refuse it; the dialog reports it and stops at saving.
        d->set_editor_key(QStringLiteral("redo"), QStringLiteral("Ctrl+Z"));
        QVERIFY(conflicts->isVisible());
        QCOMPARE(conflicts->text(), QStringLiteral("Doppelt belegt: Strg+Z: Rückgängig und Wiederholen"));
        // The same modifier for the wheel and for dragging is one more.
        d->widgets().drag_modifier->setCurrentIndex(d->widgets().wheel_modifier->currentIndex());
        // The label joins the conflicts with semicolons into one line, the warning on saving puts
        // each on a line of its own.
        QCOMPARE(conflicts->text(),
            QStringLiteral(
                "Doppelt belegt: Strg+Z: Rückgängig und Wiederholen; Mausrad und Ziehen nutzen dieselbe Taste"));

        d->widgets().save->click();
        QCOMPARE(warned_,
            QStringList({QStringLiteral("Tastenkürzel: Bitte zuerst doppelte Belegungen auflösen:\n"
                                        "Strg+Z: Rückgängig und Wiederholen\n"
                                        "Mausrad und Ziehen nutzen dieselbe Taste")}));
        QVERIFY(d->isVisible());
        // Rejected is also the value a dialog has before it finishes, so together with the visible
        // window it means that accept() has not run.
        QCOMPARE(d->result(), int(QDialog::Rejected));

        // Clearing one of them resolves the first.
        d->widgets().key_clear.value(QStringLiteral("redo"))->click();
        // Clearing redo leaves Ctrl+Z to undo alone. The modifier conflict is independent of that
        // and has to stay in the text.
        QCOMPARE(conflicts->text(), QStringLiteral("Doppelt belegt: Mausrad und Ziehen nutzen dieselbe Taste"));

        // "Standard wiederherstellen" brings every key and both modifiers back.
        d->set_editor_key(QStringLiteral("tool_pen"), QStringLiteral("Q"));
        // The record started with its own upload key and wheel modifier, so the button must bring
        // back the program's defaults and not the values the dialog was opened with.
        d->widgets().restore_keys->click();
        QVERIFY(conflicts->isHidden());
        QCOMPARE(d->editor_keys(), keymap::defaults());
        QCOMPARE(d->widgets().key_fields.value(QStringLiteral("delete"))->text(), QStringLiteral("Entf"));
        d->widgets().save->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // Still the one warning from before: the second attempt to save went through without
        // another.
        QCOMPARE(warned_.size(), 1);
    }

    void editor_keys_of_the_record()
    {
        // Missing actions have no key; an unknown modifier selects the first one.
        SettingsInput in = sample_input();
        // A map with some entries, as opposed to an empty one, is taken at its word: redo gets no
        // key, although the defaults have one for it.
        in.editor_keys = {{QStringLiteral("undo"), QStringLiteral("Ctrl+Z")},
            {keymap::WHEEL_MODIFIER, QStringLiteral("hyper")}, {keymap::DRAG_MODIFIER, QStringLiteral("meta")}};
        const auto d = dialog(in);
        const keymap::KeyMap keys = d->editor_keys();
        QCOMPARE(keys.value(QStringLiteral("undo")), QStringLiteral("Ctrl+Z"));
        QCOMPARE(keys.value(QStringLiteral("redo")), QString());
        QCOMPARE(d->widgets().key_fields.value(QStringLiteral("redo"))->text(), QString());
        QCOMPARE(d->widgets().key_fields.value(QStringLiteral("redo"))->placeholderText(), QStringLiteral("---"));
        // "hyper" is not among the choices, so the first entry, ctrl, is selected and returned.
        // The unknown name is not kept.
        QCOMPARE(keys.value(keymap::WHEEL_MODIFIER), QStringLiteral("ctrl"));
        QCOMPARE(keys.value(keymap::DRAG_MODIFIER), QStringLiteral("meta"));
        QCOMPARE(d->widgets().wheel_modifier->currentText(), QStringLiteral("Strg"));
        // Absent actions come back as entries with an empty key, so the returned map is complete
        // even when the given one was not.
        QCOMPARE(keys.size(), keymap::defaults().size());
    }

    void hotkeys_of_a_short_list_and_cleared_entries()
    {
        SettingsInput in = sample_input();
        // Two of four positions. Field 0 shows position 1, and fields without an entry in the list
        // show the placeholder.
        in.hotkeys = {QStringLiteral("print_screen"), QStringLiteral("f9")};
        const auto d = dialog(in);
        QCOMPARE(d->widgets().hotkeys[0]->text(), QStringLiteral("f9"));
        QCOMPARE(d->widgets().hotkeys[1]->placeholderText(), QStringLiteral("---"));
        QCOMPARE(d->widgets().hotkeys[1]->objectName(), QStringLiteral("hotkeyDisplay"));
        d->clear_hotkey(1);
        // The short list comes back filled up to four entries, so whoever receives it can index
        // every hotkey.
        QCOMPARE(d->get_settings().hotkeys, QStringList({QStringLiteral("print_screen"), {}, {}, {}}));
    }

    void platform_choices()
    {
        // Linux: the screen sources, no print-key hint.
        {
            const auto d = dialog();
            QVERIFY(!d->widgets().tool->isHidden());
            QCOMPARE(d->widgets().tool->count(), 3);
            // A null pointer, not a hidden label: with an empty hint the label is not created.
            QVERIFY(!d->widgets().print_key_hint);
        }
        // Windows: one source, nothing to choose; the hint under the hotkeys.
        tools_ = {QStringLiteral("Auto")};
        // Both members are set before dialog() is called, because services() copies them into the
        // new dialog.
        print_hint_ = QStringLiteral("Windows 11 belegt die Druck-Taste mit dem Snipping Tool.");
        {
            SettingsInput in = sample_input();
            in.prefs.tool = QStringLiteral("Auto");
            const auto d = dialog(in);
            // The selector is hidden but still exists, so get_settings() can go on reading its
            // value.
            QVERIFY(d->widgets().tool->isHidden());
            QVERIFY(d->widgets().tool_label->isHidden());
            QCOMPARE(d->widgets().print_key_hint->text(), print_hint_);
            QCOMPARE(d->get_settings().tool, QStringLiteral("Auto"));
        }
        // Inside a Flatpak: no channel and no automatic updates, and their values stay.
        box_->env.set("FLATPAK_ID", QStringLiteral("org.example.Pictrove"));
        {
            // Built after the variable has been set. The hidden controls keep the record's values,
            // so saving inside a Flatpak does not overwrite the channel or the update choice.
            const auto d = dialog();
            QVERIFY(d->widgets().channel->isHidden());
            QVERIFY(d->widgets().channel_label->isHidden());
            QVERIFY(d->widgets().auto_update->isHidden());
            QCOMPARE(d->get_settings().update_channel, QStringLiteral("ptb"));
            QVERIFY(d->get_settings().auto_update);
        }
    }

    void values_out_of_range_or_unknown()
    {
        SettingsInput in = sample_input();
        // Larger than a 32-bit integer can hold, while the delay ends at the control's upper limit
        // of 10.
        in.prefs.delay = 9999999999LL;
        in.prefs.tool = QStringLiteral("scrot");
        in.prefs.magnifier_pixel_count = -4;
        in.prefs.magnifier_zoom = 64;
        in.prefs.update_channel = QStringLiteral("beta");
        const auto d = dialog(in);
        const SettingsResult r = d->get_settings();
        QCOMPARE(r.delay, 10);
        // Numbers go to the nearest limit: -4 becomes 5 and 64 becomes 32. Unknown names have no
        // nearest one, so they become the first choice: scrot turns into Auto, beta into stable.
        QCOMPARE(r.tool, QStringLiteral("Auto"));
        QCOMPARE(r.magnifier_pixel_count, 5);
        QCOMPARE(r.magnifier_zoom, 32);
        QCOMPARE(r.update_channel, QStringLiteral("stable"));
    }

    void folder_chooser_starts_at_the_folder_or_the_pictures()
    {
        SettingsInput in = sample_input();
        // This folder is created, so the chooser can open in it. The second half uses one that
        // does not exist and expects Pictures below the home folder.
        in.prefs.local_save_path = box_->path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(in.prefs.local_save_path));
        {
            const auto d = dialog(in);
            d->select_local_save_path();  // cancelled: the field stays
            QCOMPARE(d->widgets().folder->text(), in.prefs.local_save_path);
        }
        in.prefs.local_save_path = box_->path(QStringLiteral("gibt es nicht"));
        const auto d = dialog(in);
        d->select_local_save_path();
        QCOMPARE(folder_starts_,
            QStringList({QStringLiteral("Ordner für lokale Screenshots: ") + box_->path(QStringLiteral("home")),
                QStringLiteral("Ordner für lokale Screenshots: ") +
                    QDir::home().filePath(QStringLiteral("Pictures"))}));
        QCOMPARE(d->widgets().folder->placeholderText(), QStringLiteral("Ordner …"));
    }

    void file_manager_button_acts_at_once()
    {
        const QString menu = FileManagerIntegration::service_menu_file();
        const auto d = dialog();
        QPushButton *button = d->widgets().file_manager;
        QCOMPARE(button->text(), QStringLiteral("Einrichten"));
        QCOMPARE(button->objectName(), QStringLiteral("primaryButton"));

        // The spy is attached before the click, so the signal is recorded even if the work ends
        // early. The button starts the work, and the signal tells when it is over.
        QSignalSpy done(d.get(), &AdvancedSettingsDialog::file_manager_done);
        button->click();
        // wait() runs the event loop until the signal comes, for at most 30 seconds.
        QVERIFY(done.wait(30000));
        QVERIFY(QFileInfo::exists(menu));
        QCOMPARE(informed_,
            QStringList({QStringLiteral("Dateimanager: Kontextmenü erfolgreich installiert\n\n") +
                FileManagerIntegration::RESTART_HINT}));
        // Text and object name change together: the name selects the button's style, and the same
        // button now stands for removing.
        QCOMPARE(button->text(), QStringLiteral("Eingerichtet, entfernen"));
        QCOMPARE(button->objectName(), QStringLiteral("dangerButton"));
        QVERIFY(button->isEnabled());
        // Cancelling the dialog keeps what the button did.
        d->reject();
        QVERIFY(QFileInfo::exists(menu));

        // A new dialog has to find the installed menu by itself. If it did not, its button would
        // install a second time and the check for the absent file would fail.
        const auto again = dialog();
        QSignalSpy removed(again.get(), &AdvancedSettingsDialog::file_manager_done);
        again->widgets().file_manager->click();
        QVERIFY(removed.wait(30000));
        QVERIFY(!QFileInfo::exists(menu));
        QCOMPARE(informed_.last(),
            QStringLiteral("Dateimanager: Kontextmenü erfolgreich deinstalliert\n\n") +
                FileManagerIntegration::RESTART_HINT);
        QCOMPARE(again->widgets().file_manager->text(), QStringLiteral("Einrichten"));

        // A file where the folder should be: the warning, and the button still says "Einrichten".
        QVERIFY(QDir(FileManagerIntegration::service_menu_dir()).removeRecursively());
        // A plain file takes the folder's place, so the folder cannot be created and the
        // installation must fail.
        QVERIFY(write_file(FileManagerIntegration::service_menu_dir(), "kein Ordner"));
        // A new spy, because the one before already holds a signal from the removal.
        QSignalSpy failed(again.get(), &AdvancedSettingsDialog::file_manager_done);
        again->widgets().file_manager->click();
        QVERIFY(failed.wait(30000));
        QCOMPARE(warned_.size(), 1);
        // Compares the fixed beginning alone; the reason that follows is left open.
        QVERIFY2(warned_.first().startsWith(QStringLiteral("Dateimanager: Fehler: ")), qPrintable(warned_.first()));
        QCOMPARE(again->widgets().file_manager->text(), QStringLiteral("Einrichten"));
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(SettingsDialogTest)
#include "test_settings_dialog.moc"
