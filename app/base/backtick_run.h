// Fences and code spans that survive any backticks inside them are one backtick longer than the
// longest run of backticks in the text they hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vt {

// Length of the longest run of consecutive backticks in `text` (0 for none).
inline size_t LongestBacktickRun(std::string_view text)
{
    size_t longest = 0;
    size_t run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace vt
