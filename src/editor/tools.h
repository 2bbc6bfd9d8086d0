// The editor's tools, the key map action that selects each, and the quick colours.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace pictrove::editor {

inline const QString MOVE = QStringLiteral("move");
inline const QString PEN = QStringLiteral("pen");
inline const QString ARROW = QStringLiteral("arrow");
inline const QString RECT = QStringLiteral("rect");
inline const QString STEP = QStringLiteral("step");
inline const QString TEXT = QStringLiteral("text");
inline const QString REDACT = QStringLiteral("redact");

struct Tool {
    QString id;
    QString label;
};

// The tools in display order.
inline const QList<Tool> TOOLS = {
    {MOVE, QStringLiteral("Verschieben")},
    {PEN, QStringLiteral("Stift")},
    {ARROW, QStringLiteral("Pfeil")},
    {RECT, QStringLiteral("Rechteck")},
    {STEP, QStringLiteral("Zähler")},
    {TEXT, QStringLiteral("Text")},
    {REDACT, QStringLiteral("Unkenntlich")},
};

// Tool id -> the key map action that selects the tool.
inline const QMap<QString, QString> TOOL_ACTIONS = {
    {MOVE, QStringLiteral("tool_move")},
    {PEN, QStringLiteral("tool_pen")},
    {ARROW, QStringLiteral("tool_arrow")},
    {RECT, QStringLiteral("tool_rect")},
    {STEP, QStringLiteral("tool_step")},
    {TEXT, QStringLiteral("tool_text")},
    {REDACT, QStringLiteral("tool_redact")},
};

// The quick colours of the colour menus, in order.
inline const QStringList SWATCHES = {QStringLiteral("#ff3b30"), QStringLiteral("#ff9500"), QStringLiteral("#ffcc00"),
    QStringLiteral("#34c759"), QStringLiteral("#35c8f0"), QStringLiteral("#0a84ff"), QStringLiteral("#af52de"),
    QStringLiteral("#ff2d92"), QStringLiteral("#ffffff"), QStringLiteral("#8e8e93"), QStringLiteral("#3a3a3c"),
    QStringLiteral("#000000")};

// The tool of that id; null for a text that names no tool.
const Tool *find_tool(const QString &id);

}  // namespace pictrove::editor
