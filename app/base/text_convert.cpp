// UTF-8 <-> wide text. Decoding resumes right after a rejected lead byte, so each byte that
// cannot start a valid sequence yields its own U+FFFD.
#include "app/base/text_convert.h"

#include <cstdint>

// Converts text between UTF-8, UTF-16 and wide strings, with one code point per wide element as
// the common form. UTF-16 is first decoded to wide text and then encoded by the same routine that
// serves wide input, so lone surrogates are replaced in one place. The functions share no state,
// and the lenient ones put U+FFFD where input cannot be converted, while the strict UTF-16 one
// reports failure instead.
static_assert(sizeof(wchar_t) == 4, "wide text must hold one code point per element");

namespace vt_utf {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Continuation bytes have the bit form 10xxxxxx, that is 0x80 to 0xBF.
bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& utf8)
{
    std::wstring out;
    // Each pass consumes at least one byte and adds one element, so the byte count is an upper
    // bound.
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // A length of 0 marks a byte that cannot lead: a stray continuation byte or 0xF8 and
        // above.
        size_t len = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            len = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        }
        // Comparing the bytes left, n - i, keeps the reads below inside the string; i < n holds
        // here, so the subtraction cannot wrap.
        bool ok = len != 0 && n - i >= len;
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then
        // 0x20AC.
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if (!IsContinuation(b))
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Rejects overlong forms (C0 80 gives 0, below the minimum 0x80), values past U+10FFFF,
        // and encoded surrogates (ED A0 80 gives 0xD800).
        if (ok && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(kReplacement);
            // Only the lead is skipped, so a cut-off E2 82 yields two U+FFFD.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

std::wstring Utf8ToShownWide(const std::string& utf8)
{
    std::wstring wide = Utf8ToWide(utf8);
    // Replacing one element by one keeps the length and all positions unchanged.
    for (wchar_t& c : wide)
        if (c == L'\0')
            c = L'\u2400';
    return wide;
}

std::string WideToUtf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        // The unsigned cast turns a negative wchar_t into a huge value, which the range check
        // below replaces.
        auto cp = static_cast<uint32_t>(w);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three-byte form, top bits first: 0x20AC gives E2, 82, AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

namespace {

// Decodes UTF-16 into code points; a lone surrogate is kept as it stands (WideToUtf8 turns it into
// U+FFFD), and false tells that one was met or that the length was odd.
bool DecodeUtf16(std::string_view bytes, bool little_endian, std::wstring& wide)
{
    // Clears the lowest bit to round down to whole units: 5 bytes give 4, and the last byte is
    // never read.
    const size_t end = bytes.size() & ~static_cast<size_t>(1);
    const auto unit = [&](size_t at) -> uint32_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return little_endian ? static_cast<uint32_t>(second) << 8 | first : static_cast<uint32_t>(first) << 8 | second;
    };
    bool whole = end == bytes.size();
    wide.reserve(end / 2);
    for (size_t at = 0; at < end; at += 2) {
        const uint32_t u = unit(at);
        // Both offsets are even and so is `end`, so at + 2 < end guarantees that both bytes of the
        // next unit exist.
        if (u >= 0xD800 && u <= 0xDBFF && at + 2 < end) {
            const uint32_t next = unit(at + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step then passes over the low half.
                wide.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)));
                at += 2;
                continue;
            }
        }
        // Once false, this stays false, but decoding goes on so that the lenient caller gets the
        // full text.
        whole = whole && (u < 0xD800 || u > 0xDFFF);
        wide.push_back(static_cast<wchar_t>(u));
    }
    return whole;
}

}  // namespace

std::string Utf16ToUtf8(std::string_view bytes, bool little_endian)
{
    std::wstring wide;
    // The result is ignored on purpose: lone surrogates are still in `wide` and become U+FFFD in
    // WideToUtf8.
    DecodeUtf16(bytes, little_endian, wide);
    return WideToUtf8(wide);
}

// `out` is assigned only after the whole input has decoded, so on false it keeps its earlier
// content.
bool Utf16ToUtf8Strict(std::string_view bytes, bool little_endian, std::string& out)
{
    std::wstring wide;
    if (!DecodeUtf16(bytes, little_endian, wide))
        return false;
    out = WideToUtf8(wide);
    return true;
}

}  // namespace vt_utf
