// Secrets known by their text. A key is known by its armour and its material, not by a name of
// its armour alone: documentation that shows "-----BEGIN RSA PRIVATE KEY-----" over a line cut
// short, and a program that holds the armour line among its strings, hold no key. Whatever a key
// cannot do without is first looked for in one pass over the bytes, in every width a character
// may take, so that the text detectors run only where one was found.
#include "tools/core/secret_content_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/base/base64url.h"

namespace secret_content_detail {
namespace {

// The fewest Base64 characters a private key's material runs to: an Ed25519 key in PKCS #8.
// Documentation that shows a line cut short ("MIIEpAIBAAKCAQEA...") stays below it.
constexpr size_t kMinMaterial = 64;
// A run of Base64 shorter than this is a word of prose (or a key's last line) and adds nothing.
constexpr size_t kMinRun = 16;
// The most of a Base64-wrapped key decoded at one place.
constexpr size_t kMaxDecoded = 16384;
// An age identity: "AGE-SECRET-KEY-1" and 58 Bech32 characters.
constexpr size_t kAgeBody = 58;

bool IsBase64(char c)
{
    return IsAlnum(c) || c == '+' || c == '/' || c == '=';
}

bool IsEscapedBreak(std::string_view t, size_t at)
{
    return t[at] == '\\' && at + 1 < t.size() && (t[at + 1] == 'n' || t[at + 1] == 'r');
}

bool LineEndAt(std::string_view t, size_t at)
{
    return t[at] == '\n' || t[at] == '\r' || IsEscapedBreak(t, at);
}

// The length of what parts two lines of a key's material at `at`, 0 when none: blanks and line
// ends, written out too ("\n" in JSON), and the quotes and commas of a key written into code.
size_t SeparatorAt(std::string_view t, size_t at)
{
    switch (t[at]) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\f':
    case '\v':
    case '"':
    case '\'':
    case '`':
    case ',':
        return 1;
    case '\\':
        return at + 1 < t.size() && (t[at + 1] == 'n' || t[at + 1] == 'r' || t[at + 1] == 't') ? 2 : 1;
    default:
        return 0;
    }
}

// "Proc-Type:", "DEK-Info:", "Comment:", "Version:": a header line between armour and material.
bool IsHeader(std::string_view token)
{
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos || colon < 2 || !IsAlnum(token[0]))
        return false;
    return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) { return IsAlnum(c) || c == '-'; });
}

// Whether what follows an armour line's "PRIVATE KEY" is a key's material: the armour line ends
// (a program's strings run on, "-----BEGIN EC PRIVATE KEY-----MIHb", or stop, "-----\0"), then,
// past any headers, lines of Base64 that together run to kMinMaterial characters. Where the text
// ends first and the file goes on, it counts as a key.
bool KeyMaterialFollows(std::string_view after, bool cut)
{
    size_t i = after.starts_with(" BLOCK") ? 6 : 0;
    while (i < after.size() && after[i] == ' ')
        ++i;
    while (i < after.size() && after[i] == '-')
        ++i;
    if (i >= after.size())
        return cut;
    if (SeparatorAt(after, i) == 0)
        return false;
    size_t count = 0;
    bool material = false;
    for (;;) {
        while (i < after.size())
            if (const size_t step = SeparatorAt(after, i); step > 0)
                i += step;
            else
                break;
        if (i >= after.size())
            return cut || count >= kMinMaterial;
        size_t end = i;
        while (end < after.size() && SeparatorAt(after, end) == 0)
            ++end;
        const std::string_view token = after.substr(i, end - i);
        if (!material && IsHeader(token)) {
            while (end < after.size() && !LineEndAt(after, end))
                ++end;
            i = end;
            continue;
        }
        if (!std::all_of(token.begin(), token.end(), IsBase64))
            return count >= kMinMaterial;
        material = true;
        if (token.size() >= kMinRun)
            count += token.size();
        if (count >= kMinMaterial)
            return true;
        i = end;
    }
}

// A PEM or SSH2 armour line that opens a private key, with its material: "-----BEGIN RSA PRIVATE
// KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----",
// "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", "-----BEGIN PGP PRIVATE KEY BLOCK-----".
bool HoldsArmouredKey(std::string_view text, bool cut)
{
    for (size_t at = text.find("BEGIN"); at != std::string_view::npos; at = text.find("BEGIN", at + 5)) {
        const size_t newline = text.rfind('\n', at);
        const size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        if (text.substr(line_start, at - line_start).find("---") == std::string_view::npos)
            continue;
        const std::string_view rest = text.substr(at, text.find('\n', at) - at);
        const size_t key = rest.find("PRIVATE KEY");
        if (key != std::string_view::npos && KeyMaterialFollows(text.substr(at + key + 11), cut))
            return true;
    }
    return false;
}

// A PuTTY key file's first line at the start of a line, as pasted into a note.
bool HoldsPuttyKey(std::string_view text)
{
    static constexpr std::string_view kFirstLine = "PuTTY-User-Key-File-";
    for (size_t at = text.find(kFirstLine); at != std::string_view::npos; at = text.find(kFirstLine, at + 1)) {
        size_t before = at;
        while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t'))
            --before;
        // "PuTTY-User-Key-File-3:"
        const size_t version = at + kFirstLine.size();
        const bool line_start = before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r';
        if (line_start && version + 1 < text.size() && text[version] >= '0' && text[version] <= '9' &&
            text[version + 1] == ':')
            return true;
    }
    return false;
}

// An age identity, "AGE-SECRET-KEY-1..." (or "AGE-SECRET-KEY-PQ-1..."), with its whole body.
bool HoldsAgeKey(std::string_view text, bool cut)
{
    static constexpr std::string_view kPrefix = "AGE-SECRET-KEY-";
    static constexpr std::string_view kBech32 = "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L";
    for (size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
        size_t body = at + kPrefix.size();
        if (text.substr(body, 3) == "PQ-")
            body += 3;
        if (body >= text.size() || text[body] != '1')
            continue;
        size_t end = ++body;
        while (end < text.size() && kBech32.find(text[end]) != std::string_view::npos)
            ++end;
        if (end - body >= kAgeBody || (cut && end == text.size()))
            return true;
    }
    return false;
}

// "-----BEGIN " in Base64 at each of the three places a byte may take in a group of three: a PEM
// file wrapped in Base64 (a Kubernetes secret's "tls.key:", a kubeconfig's "client-key-data:").
constexpr std::string_view kArmourInBase64[] = {"LS0tLS1CRUdJTi", "LS0tQkVHSU4g", "LS0tLUJFR0lO"};

// A PEM key wrapped in Base64, decoded from each place the armour's start stands in it, across
// line breaks (written out too) and the blanks of an indented block.
bool HoldsBase64Key(std::string_view text, bool cut)
{
    constexpr size_t kMaxDigits = kMaxDecoded / 3 * 4;
    for (const std::string_view anchor : kArmourInBase64) {
        for (size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + 1)) {
            std::string digits;
            size_t i = at;
            bool stopped = false;
            while (i < text.size() && digits.size() < kMaxDigits) {
                const char c = text[i];
                if (IsAlnum(c) || c == '+' || c == '/') {
                    digits += c;
                    ++i;
                } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    ++i;
                } else if (IsEscapedBreak(text, i)) {
                    i += 2;
                } else {
                    stopped = true;
                    break;
                }
            }
            digits.resize(digits.size() - digits.size() % 4);
            const auto decoded = vt_chatgpt::Base64DecodeAnyAlphabet(digits);
            const bool decoded_cut = digits.size() >= kMaxDigits - 3 || (!stopped && cut);
            if (decoded && HoldsArmouredKey({reinterpret_cast<const char*>(decoded->data()), decoded->size()},
                                            decoded_cut))
                return true;
        }
    }
    return false;
}

// What a key cannot do without, and the character of each whose neighbours the first pass looks
// at: 'K' with an 'E' or 'e' one, two or four bytes on, 'L' with an 'S'.
struct Anchor {
    std::string_view text;
    size_t pivot;
};
constexpr Anchor kAnchors[] = {{"PRIVATE KEY", 8},      {"PuTTY-User-Key-File-", 11}, {"AGE-SECRET-KEY-", 11},
                               {kArmourInBase64[0], 0}, {kArmourInBase64[1], 0},      {kArmourInBase64[2], 0}};

constexpr CharWidth kForms[] = {{1, false}, {2, false}, {2, true}, {4, false}, {4, true}};

// The forms an anchor was found in, with where their units start: bit (form * 4 + offset).
using FormSet = uint32_t;

FormSet Bit(size_t form, size_t offset)
{
    return FormSet{1} << (form * 4 + offset);
}

// Notes each form in which an anchor has its pivot character at `pivot_at`. A wide form needs a
// zero byte beside it: after it in little-endian units, before it in big-endian ones.
void NoteAnchorsAt(std::string_view b, size_t pivot_at, FormSet& found)
{
    const bool zero_after = pivot_at + 1 < b.size() && b[pivot_at + 1] == '\0';
    const bool zero_before = pivot_at > 0 && b[pivot_at - 1] == '\0';
    for (const Anchor& anchor : kAnchors) {
        if (anchor.text[anchor.pivot] != b[pivot_at])
            continue;
        for (size_t f = 0; f < std::size(kForms); ++f) {
            const CharWidth form = kForms[f];
            if (form.unit > 1 && !(form.big_endian ? zero_before : zero_after))
                continue;
            const size_t own = form.big_endian ? form.unit - 1 : 0;
            if (pivot_at < own + anchor.pivot * form.unit)
                continue;
            const size_t first = pivot_at - own - anchor.pivot * form.unit;
            if (first + anchor.text.size() * form.unit > b.size())
                continue;
            bool match = true;
            for (size_t j = 0; j < anchor.text.size() && match; ++j)
                for (size_t k = 0; k < form.unit && match; ++k)
                    match = b[first + j * form.unit + k] == (k == own ? anchor.text[j] : '\0');
            if (match)
                found |= Bit(f, first % form.unit);
        }
    }
}

// Whether an anchor may have its pivot at `i`: the next character one byte on, or two or four
// bytes on with a zero byte beside the pivot.
bool Candidate(std::string_view b, size_t i)
{
    const auto at = [&](size_t d) { return i + d < b.size() ? b[i + d] : '\0'; };
    const bool wide = at(1) == '\0' || (i > 0 && b[i - 1] == '\0');
    if (b[i] == 'K')
        return (at(1) | 0x20) == 'e' || (wide && ((at(2) | 0x20) == 'e' || (at(4) | 0x20) == 'e'));
    if (b[i] == 'L')
        return at(1) == 'S' || (wide && (at(2) == 'S' || at(4) == 'S'));
    return false;
}

// One pass over `b` for the anchors in every form: 32 bytes at a time where the processor
// allows, the candidates it finds checked in full.
FormSet AnchorForms(std::string_view b)
{
    FormSet found = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // 'K' and 'L' first, the rest of the candidate's test only where one stands.
    const __m128i k = _mm_set1_epi8('K');
    const __m128i l = _mm_set1_epi8('L');
    const auto pivots = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, k), _mm_cmpeq_epi8(v, l))));
    };
    for (; i + 32 <= b.size(); i += 32) {
        const unsigned mask = pivots(i) | (pivots(i + 16) << 16);
        for (unsigned rest = mask; rest != 0; rest &= rest - 1)
            if (const size_t at = i + static_cast<size_t>(__builtin_ctz(rest)); Candidate(b, at))
                NoteAnchorsAt(b, at, found);
    }
#endif
    for (; i < b.size(); ++i)
        if (Candidate(b, i))
            NoteAnchorsAt(b, i, found);
    return found;
}

}  // namespace

std::string Narrowed(std::string_view bytes, size_t start, size_t unit, bool big_endian)
{
    std::string text;
    if (start >= bytes.size())
        return text;
    text.reserve((bytes.size() - start) / unit);
    for (size_t at = start; at + unit <= bytes.size(); at += unit) {
        uint32_t value = 0;
        for (size_t k = 0; k < unit; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? k : unit - 1 - k)]);
            value = (value << 8) | byte;
        }
        if (value != 0xfeff)  // a byte-order mark, also where a file was joined to another
            text += value < 0x80 ? static_cast<char>(value) : '\x80';
    }
    return text;
}

TextKey KeyInText(std::string_view text, bool cut)
{
    if (HoldsPuttyKey(text))
        return TextKey::kPutty;
    if (HoldsArmouredKey(text, cut) || HoldsBase64Key(text, cut))
        return TextKey::kArmoured;
    if (HoldsAgeKey(text, cut))
        return TextKey::kAge;
    return TextKey::kNone;
}

TextKey KeyInBytes(std::string_view bytes, bool cut)
{
    const FormSet found = AnchorForms(bytes);
    for (size_t f = 0; f < std::size(kForms) && found != 0; ++f)
        for (size_t offset = 0; offset < kForms[f].unit; ++offset) {
            if ((found & Bit(f, offset)) == 0)
                continue;
            const TextKey key = f == 0 ? KeyInText(bytes, cut)
                                       : KeyInText(Narrowed(bytes, offset, kForms[f].unit, kForms[f].big_endian), cut);
            if (key != TextKey::kNone)
                return key;
        }
    return TextKey::kNone;
}

}  // namespace secret_content_detail
