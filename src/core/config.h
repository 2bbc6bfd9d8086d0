// The settings store and the one accessor through which every preference is read and written.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace pictrove {

// The program's store (after the one-time copy from the predecessor store).
std::unique_ptr<QSettings> settings();

// Copies every key of `legacy` into `current` when `current` holds nothing and was never
// checked; returns whether it copied.
bool migrate_settings(QSettings &current, QSettings &legacy);

// Value conversions shared by every reader: a stored value as text (a list, which is what an INI
// file makes of "a, b", joined again); text "true" in any case is true; a whole number in decimal,
// blanks and sign allowed, or the default.
QString to_text(const QVariant &value);
bool to_flag(const QVariant &value);
qint64 to_number(const QVariant &value, qint64 fallback);
// A stored value converted by the type of a default: a boolean is true exactly for the text
// "true" in any case; an integer that cannot be read, and a value the store does not have, give
// the default; anything else is the stored text.
QVariant to_typed(const QVariant &stored, const QVariant &fallback);

class Config {
public:
    Config();
    explicit Config(std::unique_ptr<QSettings> store);

    QVariant get(const QString &key, const QVariant &fallback = {}) const;
    bool flag(const QString &key, bool fallback = false) const;
    qint64 number(const QString &key, qint64 fallback = 0) const;
    // Stores the value and flushes the store at once.
    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;

    QSettings &store() { return *store_; }

private:
    std::unique_ptr<QSettings> store_;
};

// The shell's preferences held in memory by the main window.
struct Prefs {
    qint64 delay = 0;
    QString tool = QStringLiteral("Auto");
    bool region_live = false;
    bool show_magnifier = true;
    qint64 magnifier_pixel_count = 15;
    qint64 magnifier_zoom = 8;
    bool notify = true;
    bool direct_link = false;
    bool tray = true;
    bool save_locally = false;
    QString local_save_path = default_local_save_path();
    QString filename_pattern = default_filename_pattern();
    bool auto_update = false;
    QString update_channel = QStringLiteral("stable");
    bool sync_prefs = true;

    static QString default_local_save_path();
    static QString default_filename_pattern();
    bool operator==(const Prefs &) const = default;
};

inline constexpr int HOTKEY_COUNT = 4;

// Everything the shell loads and saves: the hotkeys, the capture mode, `prefs` and the last link.
struct ShellSettings {
    QStringList hotkeys = QStringList(HOTKEY_COUNT, QString());
    int mode_index = 0;  // index into SCREENSHOT_MODES_UI
    Prefs prefs;
    QString last_url;

    QString current_mode() const;
};

Prefs load_prefs(const Config &config);
ShellSettings load_shell_settings(const Config &config);
void save_shell_settings(Config &config, const ShellSettings &values);

// The capture wait in milliseconds for a stored delay: negative counts as 0, and it is capped so
// that it fits a timer.
int delay_ms(qint64 delay_seconds);

}  // namespace pictrove
