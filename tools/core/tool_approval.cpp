// Approval policy helpers of the tool framework.
#include "tools/core/tool_approval.h"

namespace tool_approval {

std::string Trim(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n\r";
    const std::size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(kSpace);
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace tool_approval
