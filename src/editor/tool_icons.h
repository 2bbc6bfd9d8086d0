// The tool and history icons, drawn in code so that they follow the theme's colours.
#pragma once

#include <QIcon>
#include <QString>

namespace pictrove::editor {

// The icon of a tool: MUTED when unchecked, SAFELIGHT when checked.
QIcon tool_icon(const QString &tool);

// The undo arrow (redo: mirrored): PAPER, and LINE when disabled.
QIcon history_icon(bool redo);

}  // namespace pictrove::editor
