// Chip texts of the file tools, formatted without the user's locale.
#include "tools/files/tool_results.h"

#include <charconv>

#include "app/base/byte_format.h"

std::string ElapsedSecondsText(double seconds)
{
    char text[64];
    // The last byte of the buffer is held back for the "s", since to_chars adds no terminator.
    // 9.996 is still below 10, so it gives "10.00s", while 10 gives "10.0s".
    const auto end = std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed,
                                   seconds < 10.0 ? 2 : 1).ptr;
    *end = 's';
    return std::string(text, end + 1);
}

std::vector<std::string> ProcessOutcomeChips(bool cancelled, bool timed_out, int exit_code, double seconds)
{
    // Cancelled wins over timed out, and either one hides the exit code.
    std::string outcome = cancelled ? "cancelled" : timed_out ? "timed out" : "exit " + std::to_string(exit_code);
    return {std::move(outcome), ElapsedSecondsText(seconds)};
}

std::string VtElapsedChip(ToolClock::time_point start)
{
    return ElapsedSecondsText(std::chrono::duration<double>(ToolClock::now() - start).count());
}
