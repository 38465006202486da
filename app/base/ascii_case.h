// ASCII letter case for texts that are ASCII by definition (schemes, hosts, extensions, ids,
// keywords): only A-Z and a-z change, every other byte (UTF-8 included) stays as it is, and
// the result never depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace vt_ascii {

constexpr char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Lower(std::string_view text);
std::string Upper(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Whether `needle` occurs in `text` ignoring ASCII case; an empty needle always does.
bool ContainsNoCase(std::string_view text, std::string_view needle);

// Whether `text` is a name of lower-case ASCII letters, digits and underscores (endpoint ids, key
// sets and key names). Empty text is not one: a store entry needs a name.
bool IsIdentifier(std::string_view text);

}  // namespace vt_ascii
