// The ASCII trim of the agent loop and the tool code: only space, tab, line feed and carriage
// return count as whitespace; any other byte (a non-ASCII space included) is text.
#pragma once

#include <string>
#include <string_view>

// A copy without leading and trailing whitespace; a blank text gives an empty string.
std::string TrimAsciiWhitespace(std::string_view text);

// The same as a view into `text`.
std::string_view TrimAsciiView(std::string_view text);

constexpr bool IsAsciiWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
