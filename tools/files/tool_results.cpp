// Chip texts of the file tools, formatted without the user's locale.
#include "tools/files/tool_results.h"

#include <charconv>

#include "app/base/byte_format.h"

std::string VtToolHumanBytes(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1048576)
        return VtFormatBytes(static_cast<double>(bytes) / 1024.0, "KB", 1);
    return VtFormatBytes(static_cast<double>(bytes) / 1048576.0, "MB", 2);
}

std::string ElapsedSecondsText(double seconds)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed,
                                   seconds < 10.0 ? 2 : 1).ptr;
    *end = 's';
    return std::string(text, end + 1);
}

std::vector<std::string> ProcessOutcomeChips(bool cancelled, bool timed_out, int exit_code, double seconds)
{
    std::string outcome = cancelled ? "cancelled" : timed_out ? "timed out" : "exit " + std::to_string(exit_code);
    return {std::move(outcome), ElapsedSecondsText(seconds)};
}

std::string VtElapsedChip(ToolClock::time_point start)
{
    return ElapsedSecondsText(std::chrono::duration<double>(ToolClock::now() - start).count());
}
