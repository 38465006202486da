/*
 * Moves one index in from each end until it meets text, then returns the view between them or a
 * copy of it.
 */
#include "tools/core/ascii_trim.h"

std::string_view TrimAsciiView(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsAsciiWhitespace(text[begin]))
        ++begin;
    while (end > begin && IsAsciiWhitespace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string TrimAsciiWhitespace(std::string_view text)
{
    return std::string(TrimAsciiView(text));
}
