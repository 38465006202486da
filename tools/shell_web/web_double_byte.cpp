// Double-byte tables filled from glibc iconv, one character at a time.
#include "tools/shell_web/web_double_byte.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iconv.h>

namespace vt_web {
namespace {

enum class Outcome { Character, Incomplete, Refused, Swallowed, Unusable };

// What the converter makes of `bytes` alone: one character (`code`), a sequence that needs
// more bytes, a refusal, a refusal that still consumed the bytes (the Korean converter does that
// with some pairs), or something a table cannot hold.
Outcome ConvertOne(iconv_t cd, const unsigned char* bytes, size_t length, uint32_t& code)
{
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2];
    std::memcpy(in, bytes, length);
    char out[16];
    char* src = in;
    size_t left = length;
    char* dst = out;
    size_t room = sizeof out;
    if (::iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) {
        if (errno == EINVAL)
            return Outcome::Incomplete;
        if (errno != EILSEQ)
            return Outcome::Unusable;
        return left == 0 && length > 1 ? Outcome::Swallowed : Outcome::Refused;
    }
    if (left != 0 || dst - out != 4)
        return Outcome::Unusable;
    std::memcpy(&code, out, 4);
    return Outcome::Character;
}

// Writes `code` (below U+10000) at `out` in UTF-8; the byte after it.
char* PutUtf8(char* out, uint32_t code)
{
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

}  // namespace

DoubleByteTable::DoubleByteTable(const char* converter)
{
    iconv_t cd = ::iconv_open("UTF-32LE", converter);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    std::vector<uint16_t> pairs(256 * 256, kInvalid);
    bool usable = true;
    // A value the table keeps: a character of the Basic Multilingual Plane other than its two
    // markers and the surrogates.
    const auto fits = [](uint32_t code) { return code < 0xD800 || (code >= 0xE000 && code < kLead); };
    for (unsigned b = 0; b < 256 && usable; ++b) {
        const unsigned char one[1] = {static_cast<unsigned char>(b)};
        uint32_t code = 0;
        switch (ConvertOne(cd, one, 1, code)) {
        case Outcome::Character:
            usable = fits(code);
            single_[b] = static_cast<uint16_t>(code);
            break;
        case Outcome::Refused:
        case Outcome::Swallowed:
            single_[b] = kInvalid;
            break;
        case Outcome::Unusable:
            usable = false;
            break;
        case Outcome::Incomplete:
            single_[b] = kLead;
            for (unsigned t = 0; t < 256 && usable; ++t) {
                const unsigned char two[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(t)};
                switch (ConvertOne(cd, two, 2, code)) {
                case Outcome::Character:
                    usable = fits(code);
                    pairs[b * 256 + t] = static_cast<uint16_t>(code);
                    break;
                case Outcome::Refused:
                    break;
                case Outcome::Swallowed:  // one replacement for both bytes
                    pairs[b * 256 + t] = 0xFFFD;
                    break;
                default:  // a longer sequence
                    usable = false;
                }
            }
            break;
        }
    }
    ::iconv_close(cd);
    if (!usable)
        return;
    asciiSame_ = true;
    for (unsigned b = 0; b < 0x80; ++b)
        asciiSame_ = asciiSame_ && single_[b] == b;
    pairs_ = std::move(pairs);
}

std::string DoubleByteTable::Decode(std::string_view bytes) const
{
    // Written in blocks: a byte gives at most three bytes of UTF-8. Room for what a page mostly
    // gives (a pair three bytes, anything else one) is taken at once, so that a page of megabytes
    // is not grown and copied step by step into fresh memory.
    constexpr size_t kBlock = 64 * 1024;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2 + 3 * kBlock + 3);
    size_t written = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const size_t blockEnd = std::min(n, i + kBlock);
        out.resize(written + 3 * (blockEnd - i) + 3);
        char* o = out.data() + written;
        while (i < blockEnd) {
            const unsigned char b = p[i];
            if (b < 0x80 && asciiSame_) {
                *o++ = static_cast<char>(b);
                ++i;
                continue;
            }
            const uint16_t value = single_[b];
            uint16_t pair = kInvalid;
            if (value == kLead && i + 1 < n)
                pair = pairs_[b * 256u + p[i + 1]];
            if (pair != kInvalid) {
                o = PutUtf8(o, pair);
                i += 2;
            } else {
                o = PutUtf8(o, value == kLead || value == kInvalid ? 0xFFFD : value);
                ++i;
            }
        }
        written = static_cast<size_t>(o - out.data());
    }
    out.resize(written);
    return out;
}

const DoubleByteTable* DoubleByteTableFor(int code_page)
{
    const auto usable = [](const DoubleByteTable& table) { return table.Usable() ? &table : nullptr; };
    switch (code_page) {
    case 932: {
        static const DoubleByteTable table("CP932");
        return usable(table);
    }
    case 949: {
        static const DoubleByteTable table("CP949");
        return usable(table);
    }
    case 950: {
        static const DoubleByteTable table("CP950");
        return usable(table);
    }
    default:
        return nullptr;
    }
}

}  // namespace vt_web
