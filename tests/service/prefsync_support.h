// Shared by the preference synchronisation tests: a few synchronised keys of each kind and what
// the logged exchanges sent.
#pragma once

#include "service/prefsync.h"

#include <QJsonArray>
#include <QStringList>

namespace pictrove::testing {

// Keys of each type, as the program hands them in.
inline const prefsync::SyncedKeys SAMPLE_KEYS = {
    {QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Z")},
    {QStringLiteral("keys/copy"), QStringLiteral("Ctrl+C")},
    {QStringLiteral("keys/wheel_modifier"), QStringLiteral("ctrl")},
    {QStringLiteral("keys/drag_modifier"), QStringLiteral("alt")},
    {QStringLiteral("editor/tool"), QStringLiteral("pen")},
    {QStringLiteral("editor/font_family"), QString()},
    {QStringLiteral("editor/pen_width"), 6},
    {QStringLiteral("editor/bold"), true},
    {QStringLiteral("editor/italic"), false},
};

// The "prefs" field of each logged request: the set a push sent, "-" for a pull.
inline QStringList sent_fields(const QJsonArray &requests)
{
    QStringList out;
    for (const QJsonValue &r : requests) {
        const QJsonObject fields = r.toObject().value(QStringLiteral("fields")).toObject();
        out.append(fields.contains(QStringLiteral("prefs")) ? fields.value(QStringLiteral("prefs")).toString()
                                                            : QStringLiteral("-"));
    }
    return out;
}

}  // namespace pictrove::testing
