/*
 * Opens the settings store, turns stored values into flags, numbers and text, and moves the
 * shell's state between store and memory. A Config made without a store takes the one from
 * settings(), which brings over the legacy keys before the first read. Flags and numbers pass
 * through to_text, since an INI file hands them back as text. load_shell_settings and
 * save_shell_settings must agree on each key and its wording, or a preference is lost at the next
 * start.
 */
#include "core/config.h"

#include "core/constants.h"

#include <QDir>

#include <algorithm>
#include <limits>

namespace pictrove {

QString to_text(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

bool migrate_settings(QSettings &current, QSettings &legacy)
{
    // One key in current is enough to stop the whole copy, so newer values are not overwritten.
    if (!current.allKeys().isEmpty() || to_flag(current.value(QStringLiteral("migration_checked"))))
        return false;
    const QStringList keys = legacy.allKeys();
    for (const QString &key : keys)
        current.setValue(key, legacy.value(key));
    // Written even when legacy was empty: the store then holds a key, and settings() does not open
    // the legacy store again at the next start.
    current.setValue(QStringLiteral("migration_checked"), true);
    current.sync();
    return !keys.isEmpty();
}

std::unique_ptr<QSettings> settings()
{
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP);
    if (store->allKeys().isEmpty()) {
        QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, LEGACY_SETTINGS_ORG, LEGACY_SETTINGS_APP);
        migrate_settings(*store, legacy);
    }
    return store;
}

bool to_flag(const QVariant &value)
{
    // A real boolean and the text "TRUE" match alike, while 1, "yes" and a missing value are
    // false.
    return to_text(value).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

qint64 to_number(const QVariant &value, qint64 fallback)
{
    if (!value.isValid())
        return fallback;
    const int type = value.metaType().id();
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::Short ||
        type == QMetaType::UShort)
        return value.toLongLong();
    if (type == QMetaType::Bool)
        return fallback;
    bool ok = false;
    // Text such as "12.5" or "0x10", or a number beyond 64 bits, fails to parse and gives the
    // fallback; " 42 " gives 42.
    const qint64 n = to_text(value).trimmed().toLongLong(&ok, 10);
    return ok ? n : fallback;
}

QVariant to_typed(const QVariant &stored, const QVariant &fallback)
{
    switch (fallback.metaType().id()) {
    case QMetaType::Bool: return stored.isValid() ? to_flag(stored) : fallback.toBool();
    // Clamped before the cast: a stored 3000000000 becomes 2147483647 instead of wrapping to a
    // negative number.
    case QMetaType::Int:
        return int(std::clamp<qint64>(
            to_number(stored, fallback.toInt()), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    default: return stored.isValid() ? to_text(stored) : fallback.toString();
    }
}

Config::Config() : store_(settings()) { }

// Takes ownership and runs no migration. The store must not be null, because every method
// dereferences it.
Config::Config(std::unique_ptr<QSettings> store) : store_(std::move(store)) { }

QVariant Config::get(const QString &key, const QVariant &fallback) const
{
    return store_->value(key, fallback);
}

bool Config::flag(const QString &key, bool fallback) const
{
    // The fallback counts only for a missing key: a stored "yes" is false even when the fallback
    // is true, whereas number() returns its fallback for unreadable text too.
    return to_flag(store_->value(key, fallback));
}

qint64 Config::number(const QString &key, qint64 fallback) const
{
    const QVariant value = store_->value(key);
    return value.isValid() ? to_number(value, fallback) : fallback;
}

void Config::set(const QString &key, const QVariant &value)
{
    store_->setValue(key, value);
    store_->sync();
}

void Config::remove(const QString &key)
{
    store_->remove(key);
    store_->sync();
}

bool Config::contains(const QString &key) const
{
    return store_->contains(key);
}

QString Prefs::default_local_save_path()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Pictures"));
}

QString Prefs::default_filename_pattern()
{
    return DEFAULT_FILENAME_PATTERN;
}

QString ShellSettings::current_mode() const
{
    // An index outside the list, such as -1, counts as the first mode, so a save stores a known
    // mode.
    if (mode_index < 0 || mode_index >= SCREENSHOT_MODES_UI.size())
        return SCREENSHOT_MODES_UI.first();
    return SCREENSHOT_MODES_UI.at(mode_index);
}

Prefs load_prefs(const Config &config)
{
    Prefs p;
    p.delay = config.number(QStringLiteral("delay"), 0);
    p.tool = config.get(QStringLiteral("screenshot_tool"), DEFAULT_SCREENSHOT_TOOL).toString();
    // A tool this platform does not offer becomes "Auto", as a stored "grim" does on Windows.
    if (!SCREENSHOT_TOOLS_UI.contains(p.tool))
        p.tool = SCREENSHOT_TOOLS_UI.first();
    p.region_live =
        config.get(QStringLiteral("region_capture"), QStringLiteral("frozen")).toString() == QStringLiteral("live");
    p.show_magnifier = config.flag(QStringLiteral("show_magnifier"), true);
    p.magnifier_pixel_count = config.number(QStringLiteral("magnifier_pixel_count"), 15);
    p.magnifier_zoom = config.number(QStringLiteral("magnifier_zoom"), 8);
    p.notify = config.flag(QStringLiteral("notifications"), true);
    p.direct_link = config.flag(QStringLiteral("direct_link"), false);
    p.tray = config.flag(QStringLiteral("tray_minimize"), true);
    p.save_locally = config.flag(QStringLiteral("save_locally"), false);
    p.local_save_path = config.get(QStringLiteral("local_save_path"), Prefs::default_local_save_path()).toString();
    p.filename_pattern = config.get(QStringLiteral("filename_pattern"), DEFAULT_FILENAME_PATTERN).toString();
    p.auto_update = config.flag(QStringLiteral("auto_update"), false);
    p.update_channel = config.get(QStringLiteral("update_channel"), QStringLiteral("stable")).toString();
    if (p.update_channel != QStringLiteral("stable") && p.update_channel != QStringLiteral("ptb"))
        p.update_channel = QStringLiteral("stable");
    p.sync_prefs = config.flag(QStringLiteral("sync/enabled"), true);
    return p;
}

ShellSettings load_shell_settings(const Config &config)
{
    ShellSettings s;
    for (int i = 0; i < HOTKEY_COUNT; ++i)
        s.hotkeys[i] = config.get(QStringLiteral("hotkey_%1").arg(i), QString()).toString();
    const QString mode = config.get(QStringLiteral("mode"), SCREENSHOT_MODES_UI.first()).toString();
    // indexOf gives -1 for an unknown mode, which max turns into 0. The mode is stored by its
    // text, so rewording an entry resets it to the first.
    s.mode_index = std::max<int>(0, int(SCREENSHOT_MODES_UI.indexOf(mode)));
    s.prefs = load_prefs(config);
    s.last_url = config.get(QStringLiteral("last_url"), QString()).toString();
    return s;
}

// Each set flushes the store, so an interrupted save leaves the earlier keys new and the later
// ones old.
void save_shell_settings(Config &config, const ShellSettings &s)
{
    const Prefs &p = s.prefs;
    // A short list is filled up with empty strings so that old hotkeys do not stay in the store;
    // entries past HOTKEY_COUNT are not saved.
    for (int i = 0; i < HOTKEY_COUNT; ++i)
        config.set(QStringLiteral("hotkey_%1").arg(i), i < s.hotkeys.size() ? s.hotkeys[i] : QString());
    config.set(QStringLiteral("mode"), s.current_mode());
    config.set(QStringLiteral("delay"), p.delay);
    config.set(QStringLiteral("notifications"), p.notify);
    config.set(QStringLiteral("direct_link"), p.direct_link);
    config.set(QStringLiteral("tray_minimize"), p.tray);
    config.set(QStringLiteral("screenshot_tool"), p.tool);
    config.set(QStringLiteral("region_capture"), p.region_live ? QStringLiteral("live") : QStringLiteral("frozen"));
    config.set(QStringLiteral("show_magnifier"), p.show_magnifier);
    config.set(QStringLiteral("magnifier_pixel_count"), p.magnifier_pixel_count);
    config.set(QStringLiteral("magnifier_zoom"), p.magnifier_zoom);
    config.set(QStringLiteral("save_locally"), p.save_locally);
    config.set(QStringLiteral("local_save_path"), p.local_save_path);
    config.set(QStringLiteral("filename_pattern"), p.filename_pattern);
    config.set(QStringLiteral("auto_update"), p.auto_update);
    config.set(QStringLiteral("update_channel"), p.update_channel);
    config.set(QStringLiteral("sync/enabled"), p.sync_prefs);
    config.set(QStringLiteral("last_url"), s.last_url);
}

int delay_ms(qint64 delay_seconds)
{
    if (delay_seconds <= 0)
        return 0;
    constexpr qint64 max_seconds = std::numeric_limits<int>::max() / 1000;
    // The limit is 2147483647 / 1000 = 2147483 seconds. Comparing seconds before multiplying keeps
    // a huge delay from overflowing: it gives 2147483000, while 3 gives 3000.
    return delay_seconds >= max_seconds ? int(max_seconds * 1000) : int(delay_seconds * 1000);
}

}  // namespace pictrove
