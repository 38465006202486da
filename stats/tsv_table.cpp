/*
 * Finds columns and converts cells between text and numbers for tab-separated logs, so that a row
 * is read by column name and not by position. FindColumn's -1 for an absent name can go straight
 * into CellAt, which then gives an empty cell. Both parsers refuse an empty cell and leave their
 * output alone, so a caller's preset value survives a missing column.
 */
#include "stats/tsv_table.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace vt_tsv {

bool IsHeaderLine(std::string_view line) { return line.size() >= 5 && line.substr(0, 5) == "time\t"; }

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
    // strtoll needs a terminated string, which a view does not promise.
    std::string text(cell);
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    out = value;
    return true;
}

bool ParseDouble(std::string_view cell, double& out)
{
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
    // A number too long for the buffer, such as 1e70, gives an empty string.
    if (ec != std::errc())
        return {};
    return std::string(buffer, end);
}

}  // namespace vt_tsv
