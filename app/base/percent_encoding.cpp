// Percent-encoding of bytes.
#include "app/base/percent_encoding.h"

namespace vt_percent {

std::string Encode(std::string_view text, std::string_view kept)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index into kHex: byte 0xE9 gives "%E9".
    for (unsigned char c : text) {
        // A zero byte is encoded as "%00" even if kept contains one.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace vt_percent
