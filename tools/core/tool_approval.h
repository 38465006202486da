// Approval policy helpers of the tool framework.
#pragma once

#include <string>
#include <string_view>

namespace tool_approval {

// `text` without leading and trailing spaces, tabs, line feeds and carriage returns.
std::string Trim(std::string_view text);

}  // namespace tool_approval
