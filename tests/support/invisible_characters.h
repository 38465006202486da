// One spelling of each class of character that changes how text reads without showing itself,
// and the escape a reader must see in its place. Tests of every text the user reads before a
// call runs take their rows from here.
#pragma once

#include <string>
#include <vector>

namespace vt_test {

struct InvisibleCharacter {
    std::string name;
    std::string raw;     // the bytes as the model sends them
    std::string escape;  // what the user must see instead
};

inline const std::vector<InvisibleCharacter>& InvisibleCharacters()
{
    static const std::vector<InvisibleCharacter> rows = {
        {"right-to-left override", "\xE2\x80\xAE", "\\u202E"},
        {"left-to-right embedding", "\xE2\x80\xAA", "\\u202A"},
        {"pop directional formatting", "\xE2\x80\xAC", "\\u202C"},
        {"right-to-left isolate", "\xE2\x81\xA7", "\\u2067"},
        {"pop directional isolate", "\xE2\x81\xA9", "\\u2069"},
        {"zero-width space", "\xE2\x80\x8B", "\\u200B"},
        {"zero-width joiner", "\xE2\x80\x8D", "\\u200D"},
        {"right-to-left mark", "\xE2\x80\x8F", "\\u200F"},
        {"Arabic letter mark", "\xD8\x9C", "\\u061C"},
        {"byte-order mark", "\xEF\xBB\xBF", "\\uFEFF"},
        {"word joiner", "\xE2\x81\xA0", "\\u2060"},
        {"line separator", "\xE2\x80\xA8", "\\u2028"},
        {"soft hyphen", "\xC2\xAD", "\\u00AD"},
        {"tag character", "\xF3\xA0\x81\x81", "\\U000E0041"},
        {"escape (C0)", "\x1B", "\\u001B"},
        {"lone carriage return (C0)", "\r", "\\u000D"},
        {"backspace (C0)", "\b", "\\u0008"},
        {"null (C0)", std::string(1, '\0'), "\\u0000"},
        {"delete", "\x7F", "\\u007F"},
        {"next line (C1)", "\xC2\x85", "\\u0085"},
        {"control sequence introducer (C1)", "\xC2\x9B", "\\u009B"},
        {"an ill-formed byte", "\xFF", "\\xFF"},
    };
    return rows;
}

}  // namespace vt_test
