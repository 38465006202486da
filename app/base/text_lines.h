// Walking a text line by line without copying it.
#pragma once

#include <string_view>
#include <type_traits>

namespace vt_lines {

// Calls `onLine` with each line of `text` in order, without its line feed and with one trailing
// carriage return removed. A final line without a line feed counts; a final line feed opens no
// further line. `onLine` may return false to stop the walk.
template <class OnLine>
void ForEachLine(std::string_view text, OnLine onLine)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if constexpr (std::is_same_v<std::invoke_result_t<OnLine&, std::string_view>, bool>) {
            if (!onLine(line))
                return;
        } else {
            onLine(line);
        }
    }
}

}  // namespace vt_lines
