// Base64url encoder and the lenient two-alphabet decoder.
#include "app/base/base64url.h"

namespace vt_chatgpt {

std::string Base64UrlEncode(const unsigned char* data, size_t size)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Four characters for each started group of three bytes. This is an upper limit, as no padding
    // is written: 4 bytes reserve 8 and use 6.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = size - i;
    if (rest > 0) {
        // One leftover byte gives two characters and two give three, with the missing low bits as
        // zero: the byte 0x4D becomes "TQ".
        unsigned v = unsigned(data[i]) << 16;
        if (rest == 2)
            v |= unsigned(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2)
            out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string Base64UrlEncode(std::string_view bytes)
{
    return Base64UrlEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Empty text is valid and gives an empty vector, not nullopt.
std::optional<std::vector<unsigned char>> Base64DecodeAnyAlphabet(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+' || c == '-')
            return 62;
        if (c == '/' || c == '_')
            return 63;
        return -1;
    };
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned acc = 0;
    int bits = 0;
    size_t inGroup = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int v = value(c);
        if (v < 0)
            return std::nullopt;
        // Old bits simply move out at the top; only the lowest `bits` bits still matter.
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        inGroup = (inGroup + 1) % 4;
        // At most 6 bits wait between characters, so each character completes at most one byte.
        // "TQ" reaches 12 bits, gives 0x4D, and the 4 left over are dropped unchecked.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
        }
    }
    // A lone last character carries 6 bits, too few for a byte, so a text of 5 characters is
    // refused.
    if (inGroup == 1)
        return std::nullopt;
    return out;
}

}  // namespace vt_chatgpt
