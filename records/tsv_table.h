// Tab-separated logs: cells of a line, columns found by header name, whole-cell numbers.
// Shared by the statistics logs and the calibration seeding of a loaded conversation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt_tsv {

// A line starts a new header when it begins with "time" and a tab.
bool IsHeaderLine(std::string_view line);

// Start of the last line beginning before `before` that is a header line, at or after `floor`;
// npos when there is none. Walks back line by line, so long texts cost one memrchr per line.
size_t LastHeaderLineBefore(std::string_view text, size_t before, size_t floor);

// The cells of one line, split at tabs; CR and LF bytes are dropped.
std::vector<std::string> SplitCells(std::string_view line);

// The index of the first header cell named `name`; -1 when there is none.
int FindColumn(const std::vector<std::string>& header, std::string_view name);
// The index of the last header cell named `name`; -1 when there is none.
int FindLastColumn(const std::vector<std::string>& header, std::string_view name);

// The cell of `row` in column `column`, or empty when either side lacks it.
std::string_view CellAt(const std::vector<std::string>& row, int column);

// Base-10 numbers that fill the whole cell; false for an empty cell or anything left over.
bool ParseInt64(std::string_view cell, int64_t& out);
bool ParseDouble(std::string_view cell, double& out);

// The cells joined by single tabs.
template <typename Cells>
std::string JoinTabs(const Cells& cells)
{
    std::string joined;
    bool first = true;
    for (const auto& cell : cells) {
        if (!first)
            joined += '\t';
        first = false;
        joined += cell;
    }
    return joined;
}

// `value` in fixed notation with `decimals` digits after the point, independent of the locale.
std::string Fixed(double value, int decimals);

}  // namespace vt_tsv
