#include "app/base/ascii_trim.h"

namespace {

template <bool (*IsBlank)(char)>
std::string_view TrimView(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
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
