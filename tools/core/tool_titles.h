// The card title and icon of each built-in tool: the live cards take them from the tool table,
// and a saved conversation's tool blocks are shown again with the same ones.
#pragma once

#include <string_view>

struct ToolTitle {
    std::string_view name;
    std::string_view title;
    std::string_view icon;  // one code point, escaped UTF-8 (tool_icons.h)
};

// The row of the built-in tool `name` (compared exactly), null for any other name.
const ToolTitle* FindToolTitle(std::string_view name);
