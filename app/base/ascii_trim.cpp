/*
 * Strips or collapses blank bytes in ASCII text. Two templates do the scanning for the fixed blank
 * sets and take the blank test as a template argument, so their callers only choose a set. The
 * view functions return a part of the caller's text and allocate nothing, so that text must
 * outlive the result; the others return a string of their own.
 */
#include "app/base/ascii_trim.h"

namespace {

template <bool (*IsBlank)(char)>
std::string_view TrimView(std::string_view text)
{
    // For " ab " begin stops at 1 and end at 3. In a blank text begin runs up to end, the second
    // loop does nothing and the view is empty.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

template <bool (*IsBlank)(char)>
std::string Collapse(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (const char c : text) {
        if (IsBlank(c)) {
            // A blank counts only once something is written, which drops leading ones. The space
            // waits for the next text byte, so trailing blanks vanish too: " a \t b " becomes "a
            // b".
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string_view TrimAsciiView(std::string_view text)
{
    return TrimView<IsAsciiWhitespace>(text);
}

std::string TrimAsciiWhitespace(std::string_view text)
{
    return std::string(TrimAsciiView(text));
}

std::string_view TrimCSpaceView(std::string_view text)
{
    return TrimView<IsCSpace>(text);
}

std::string TrimCSpace(std::string_view text)
{
    return std::string(TrimCSpaceView(text));
}

std::string_view TrimSpaceTabView(std::string_view text)
{
    return TrimView<IsSpaceOrTab>(text);
}

std::string_view TrimStartView(std::string_view text, std::string_view blanks)
{
    const size_t begin = text.find_first_not_of(blanks);
    // npos means nothing is left to keep; passing it to substr would throw.
    return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

std::string_view TrimEndView(std::string_view text, std::string_view blanks)
{
    const size_t end = text.find_last_not_of(blanks);
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view TrimBytesView(std::string_view text, std::string_view blanks)
{
    return TrimEndView(TrimStartView(text, blanks), blanks);
}

std::string CollapseAsciiWhitespace(std::string_view text)
{
    return Collapse<IsAsciiWhitespace>(text);
}

std::string CollapseCSpace(std::string_view text)
{
    return Collapse<IsCSpace>(text);
}
