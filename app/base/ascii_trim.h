// The ASCII trims of the program. The agent loop and the tool code count only space, tab, line
// feed and carriage return as whitespace; text read the way C's isspace reads it (titles, web
// text, saved blocks, stored contracts) also counts vertical tab and form feed. Any other byte
// (a non-ASCII space included) is text.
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

// The blank set of isspace in the C locale: the four above, vertical tab and form feed.
constexpr bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// `text` without leading and trailing IsCSpace bytes, as a copy and as a view into it.
std::string TrimCSpace(std::string_view text);
std::string_view TrimCSpaceView(std::string_view text);
