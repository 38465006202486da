// The ASCII trims of the program. The agent loop and the tool code count only space, tab, line
// feed and carriage return as whitespace; text read the way C's isspace reads it (titles, web
// text, saved blocks, stored contracts) also counts vertical tab and form feed; text inside one
// line (Markdown's fence info, a header's list) counts space and tab alone. Any other byte (a
// non-ASCII space included) is text. A caller with a set of its own names its bytes.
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

// `text` on one line: each run of IsAsciiWhitespace bytes inside it becomes one space, and the
// runs at its ends go.
std::string CollapseAsciiWhitespace(std::string_view text);

// The same with IsCSpace bytes.
std::string CollapseCSpace(std::string_view text);

// The blanks inside one line.
constexpr bool IsSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// `text` without leading and trailing spaces and tabs, as a view into it.
std::string_view TrimSpaceTabView(std::string_view text);

// `text` without the bytes of `blanks` at both ends, at its start, or at its end, as views into it.
std::string_view TrimBytesView(std::string_view text, std::string_view blanks);
std::string_view TrimStartView(std::string_view text, std::string_view blanks);
std::string_view TrimEndView(std::string_view text, std::string_view blanks);
