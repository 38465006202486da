// Byte-level repair of event JSON: ill-formed UTF-8 and raw control bytes.
#include "inference/json_text_repair.h"

#include "app/base/utf8_scrub.h"

namespace vt_json_repair {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// First makes the bytes valid UTF-8, then walks them while tracking whether it is inside a string
// and whether the last character was an open backslash. Both steps add to the same count.
std::string Repair(std::string_view json, size_t* repairs)
{
    size_t count = 0;
    const std::string valid = vt_utf8::Scrub(json, &count);
    std::string out;
    out.reserve(valid.size() + 16);
    bool in_string = false;
    bool escaped = false;
    for (const char c : valid) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20) {
            out += c;
            if (in_string) {
                // An escaped quote must not end the string, and the second of two backslashes must
                // not open a new escape.
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            }
            continue;
        }
        if (!in_string) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                out += c;
            else
                ++count;
            continue;
        }
        ++count;
        // A raw byte right after a backslash cannot make an escape: the backslash is kept as one.
        if (escaped) {
            // The backslash already written gets a partner: backslash plus raw line feed becomes
            // an escaped backslash followed by \n, which decodes to both original characters.
            out += '\\';
            escaped = false;
        }
        switch (c) {
        case '\0': out += kReplacement; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        }
    }
    if (repairs)
        *repairs = count;
    return count == 0 ? std::string(json) : out;
}

std::string CleanText(std::string_view text)
{
    std::string out = vt_utf8::Scrub(text);
    // Resumes after the inserted replacement, which is three bytes long and contains no NUL.
    for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + kReplacement.size()))
        out.replace(at, 1, kReplacement);
    return out;
}

}  // namespace vt_json_repair
