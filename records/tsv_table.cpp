/*
 * Splits, looks up and converts the text of tab-separated logs. A header line split into cells
 * maps a column name to an index, and that index picks the cell from a split data row. A failed
 * lookup gives -1, which CellAt answers with an empty cell and both number parsers refuse, so
 * callers can chain the three without checks between them. CellAt returns a view into the row, so
 * the row must outlive it.
 */
#include "records/tsv_table.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace vt_tsv {

bool IsHeaderLine(std::string_view line) { return line.size() >= 5 && line.substr(0, 5) == "time\t"; }

size_t LastHeaderLineBefore(std::string_view text, size_t before, size_t floor)
{
    size_t end = std::min(before, text.size());
    while (end > floor) {
        // Searching only the first end - 1 bytes skips the LF that closes the previous line;
        // otherwise the walk would find the same start again and never move.
        const void* lf = end > 0 ? ::memrchr(text.data(), '\n', end - 1) : nullptr;
        const size_t start = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : 0;
        if (start < floor)
            break;
        if (start < before && IsHeaderLine(text.substr(start)))
            return start;
        if (start == 0)
            break;
        end = start;
    }
    return std::string_view::npos;
}

std::vector<std::string> SplitCells(std::string_view line)
{
    // Starting with one cell means even an empty line yields one, and adjacent tabs keep their
    // empty cells, so later columns stay in place.
    std::vector<std::string> cells(1);
    for (char c : line) {
        if (c == '\t')
            cells.emplace_back();
        else if (c != '\r' && c != '\n')
            cells.back() += c;
    }
    return cells;
}

int FindLastColumn(const std::vector<std::string>& header, std::string_view name)
{
    for (size_t i = header.size(); i > 0; --i) {
        if (header[i - 1] == name)
            return static_cast<int>(i - 1);
    }
    return -1;
}

int FindColumn(const std::vector<std::string>& header, std::string_view name)
{
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

std::string_view CellAt(const std::vector<std::string>& row, int column)
{
    if (column < 0 || static_cast<size_t>(column) >= row.size())
        return {};
    return row[static_cast<size_t>(column)];
}

bool ParseInt64(std::string_view cell, int64_t& out)
{
    if (cell.empty())
        return false;
    std::string text(cell);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    out = value;
    return true;
}

bool ParseDouble(std::string_view cell, double& out)
{
    // from_chars does not accept a leading plus sign, so "+1.5" is parsed as "1.5"; a lone "+"
    // becomes empty and fails.
    if (!cell.empty() && cell.front() == '+')
        cell.remove_prefix(1);
    if (cell.empty())
        return false;
    double value = 0.0;
    auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (ec != std::errc() || end != cell.data() + cell.size())
        return false;
    out = value;
    return true;
}

std::string Fixed(double value, int decimals)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value too long for the buffer, such as 1e100 with its 101 digits, gives an empty string.
    if (ec != std::errc())
        return {};
    return std::string(buffer, end);
}

}  // namespace vt_tsv
