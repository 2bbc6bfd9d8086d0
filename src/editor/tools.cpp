/*
 * Looks up a tool by its id, with null for unknown ids.
 */
#include "editor/tools.h"

namespace pictrove::editor {

const Tool *find_tool(const QString &id)
{
    for (const Tool &tool : TOOLS) {
        if (tool.id == id)
            return &tool;
    }
    return nullptr;
}

}  // namespace pictrove::editor
