/*
 * Holds the editor's tool preferences in one table and moves them between that table, a store and
 * a map of values. The table drives both directions: load() walks it and passes each stored entry
 * through convert() with that entry's default, and save() walks it again and writes what the map
 * contains. load() does not consult the ranges.
 */
#include "editor/editor_prefs.h"

#include "core/config.h"

namespace pictrove::editor {

const QList<Pref> &defaults_table()
{
    // Built on the first call, so DEFAULTS in the header can bind to it during static
    // initialisation, whichever source is initialised first. Text and boolean rows leave their
    // range at 0 to 0.
    static const QList<Pref> table = {
        {QStringLiteral("tool"), QStringLiteral("pen")},
        {QStringLiteral("pen_color"), QStringLiteral("#ff3b30")},
        {QStringLiteral("pen_width"), 6, 1, 120},
        {QStringLiteral("arrow_color"), QStringLiteral("#ff3b30")},
        {QStringLiteral("arrow_width"), 5, 1, 60},
        {QStringLiteral("rect_color"), QStringLiteral("#ff3b30")},
        {QStringLiteral("rect_width"), 4, 1, 60},
        {QStringLiteral("step_color"), QStringLiteral("#ff3b30")},
        {QStringLiteral("step_radius"), 14, 8, 48},
        {QStringLiteral("font_family"), QString()},
        {QStringLiteral("font_size"), 32, 8, 300},
        {QStringLiteral("bold"), true},
        {QStringLiteral("italic"), false},
        {QStringLiteral("text_color"), QStringLiteral("#ffffff")},
        {QStringLiteral("text_box"), true},
        {QStringLiteral("redact_mode"), QStringLiteral("pixelate")},
        {QStringLiteral("redact_strength"), 16, 4, 64},
    };
    return table;
}

const Pref *find_pref(const QString &name)
{
    for (const Pref &pref : DEFAULTS) {
        if (pref.name == name)
            return &pref;
    }
    return nullptr;
}

QVariant convert(const QVariant &stored, const QVariant &fallback)
{
    return to_typed(stored, fallback);
}

Values default_values()
{
    Values values;
    for (const Pref &pref : DEFAULTS)
        values.insert(pref.name, pref.fallback);
    return values;
}

Values load(const Config *config)
{
    if (!config)
        return default_values();
    Values values;
    for (const Pref &pref : DEFAULTS)
        values.insert(pref.name, convert(config->get(PREFS_GROUP + pref.name), pref.fallback));
    return values;
}

void save(Config &config, const Values &values)
{
    // An entry absent from the map is skipped, so a partial map leaves the other stored values as
    // they were.
    for (const Pref &pref : DEFAULTS) {
        const auto it = values.constFind(pref.name);
        if (it != values.cend())
            config.set(PREFS_GROUP + pref.name, it.value());
    }
}

}  // namespace pictrove::editor
