// ASCII letter case of whole texts and case-blind comparison.
#include "app/base/ascii_case.h"

namespace vt_ascii {

// Converts and compares text one byte at a time through single-character case functions, so
// converted text keeps its length. EqualsNoCase and ContainsNoCase both rest on StartsWithNoCase,
// which compares in place without building lowered copies.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = Upper(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    }
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view needle)
{
    if (needle.size() > text.size())
        return false;
    // An empty needle matches at position 0, even in empty text.
    for (size_t at = 0; at + needle.size() <= text.size(); ++at)
        if (StartsWithNoCase(text.substr(at), needle))
            return true;
    return false;
}

bool IsIdentifier(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

}  // namespace vt_ascii
