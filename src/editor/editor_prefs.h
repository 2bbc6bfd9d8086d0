// The editor's tool preferences: one table of names, defaults and ranges. Each preference is
// stored under "editor/" followed by its name; the tool panel reads and writes them, and the
// account synchronisation carries the same keys and converts them by the type of the default.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace pictrove {
class Config;
}

namespace pictrove::editor {

inline const QString PREFS_GROUP = QStringLiteral("editor/");

struct Pref {
    QString name;
    // Also gives the preference's type: bool, int or QString (colours as "#rrggbb").
    QVariant fallback;
    // The range an integer preference is held in by its control.
    int minimum = 0;
    int maximum = 0;
};

// Every editor preference, in the order in which it is written.
const QList<Pref> &defaults_table();
inline const QList<Pref> &DEFAULTS = defaults_table();

// The preference of that name; null for an unknown name.
const Pref *find_pref(const QString &name);

// A stored value converted by the type of the default: a boolean is true exactly for the text
// "true" in any case; an integer that cannot be read, and a value the store does not have,
// give the default; a string is the stored text.
QVariant convert(const QVariant &stored, const QVariant &fallback);

using Values = QMap<QString, QVariant>;

// Every preference with its default.
Values default_values();
// Every preference from the store (each converted, with its default as fallback); the defaults
// without a store.
Values load(const Config *config);
// Writes every preference of `values` that the table knows under "editor/".
void save(Config &config, const Values &values);

}  // namespace pictrove::editor
