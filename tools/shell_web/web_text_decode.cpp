// Decoding of downloaded text through glibc iconv and our own UTF-8 and UTF-16 steps.
#include "tools/shell_web/web_text_decode.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

#include "app/base/ascii_case.h"
#include "app/base/text_convert.h"
#include "app/base/utf8_scrub.h"
#include "tools/shell_web/web_double_byte.h"
#include "tools/shell_web/web_url.h"
#include "app/base/ascii_trim.h"

namespace vt_web {
namespace {

// Turns a response body into UTF-8 text by trying one source of evidence after another.
// NormalizeDownloadedTextUtf8 leads: a UTF-16 mark first, then the charset from the header or else
// from a meta tag, then a UTF-8 check, then windows-1252. An empty result from a decoder counts as
// failure and lets the next step run. Charset names become code page numbers through kCodePages,
// and the number selects UTF-8 repair, a double-byte table or iconv.
constexpr char kReplacement[] = "\xEF\xBF\xBD";


struct CodePageEntry {
    // Must be lower case, because CodePageForCharset lowers the name it looks up and then compares
    // exactly.
    const char* names;  // blank-separated
    int code_page;
    // Passed to iconv_open; null for UTF-8, which is checked and repaired here without iconv.
    const char* converter;
};

// A code page stands in one row only, so EntryForCodePage can stop at the first match. Names that
// share a row share a decoder: text labelled gb2312 or gbk is read as GB18030, which extends both.
constexpr CodePageEntry kCodePages[] = {
    {"utf8 utf-8", 65001, nullptr},
    {"ascii us-ascii", 20127, "US-ASCII"},
    {"cp1250 windows-1250", 1250, "WINDOWS-1250"},
    {"cp1251 windows-1251", 1251, "WINDOWS-1251"},
    {"windows-1252 cp1252", 1252, "WINDOWS-1252"},
    {"windows-1253 cp1253", 1253, "WINDOWS-1253"},
    {"windows-1254 cp1254", 1254, "WINDOWS-1254"},
    {"windows-1255 cp1255", 1255, "WINDOWS-1255"},
    {"windows-1256 cp1256", 1256, "WINDOWS-1256"},
    {"windows-1257 cp1257", 1257, "WINDOWS-1257"},
    {"windows-1258 cp1258", 1258, "WINDOWS-1258"},
    {"iso-8859-1 latin1 latin-1", 28591, "ISO-8859-1"},
    {"iso-8859-2 latin2 latin-2", 28592, "ISO-8859-2"},
    {"iso-8859-3", 28593, "ISO-8859-3"},
    {"iso-8859-4", 28594, "ISO-8859-4"},
    {"iso-8859-5", 28595, "ISO-8859-5"},
    {"iso-8859-6", 28596, "ISO-8859-6"},
    {"iso-8859-7", 28597, "ISO-8859-7"},
    {"iso-8859-8", 28598, "ISO-8859-8"},
    {"iso-8859-9", 28599, "ISO-8859-9"},
    {"iso-8859-13", 28603, "ISO-8859-13"},
    {"iso-8859-15", 28605, "ISO-8859-15"},
    {"shift_jis shift-jis sjis windows-31j cp932", 932, "CP932"},
    {"euc-jp", 51932, "EUC-JP"},
    {"gbk gb2312 gb18030", 54936, "GB18030"},
    {"big5 big5-hkscs", 950, "CP950"},
    {"euc-kr ks_c_5601-1987 ks_c_5601-1989", 949, "CP949"},
    {"koi8-r", 20866, "KOI8-R"},
    {"koi8-u", 21866, "KOI8-U"},
};

const CodePageEntry* EntryForCodePage(int code_page)
{
    for (const auto& e : kCodePages)
        if (e.code_page == code_page)
            return &e;
    return nullptr;
}

// Length of the sequence a lead byte starts: 1 to 4, 0 for a byte that cannot lead.
int LeadLength(unsigned char b)
{
    if (b < 0x80)
        return 1;
    // Only the high bits are tested, so 0xC0 and 0xF5 get a length although no valid sequence
    // starts with them; the check in RepairUtf8 has to refuse those.
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// Every byte of a broken sequence becomes its own U+FFFD.
std::string RepairUtf8(std::string_view in)
{
    std::string out;
    out.reserve(in.size() + 16);
    size_t i = 0;
    while (i < in.size()) {
        const int n = LeadLength(static_cast<unsigned char>(in[i]));
        // The bounds test comes first because substr would silently shorten a cut-off sequence.
        // For E2 82 41, the lead asks for three bytes and the check fails, so E2 is replaced; 82
        // cannot lead and is replaced too; 41 is kept as "A".
        if (n > 0 && i + n <= in.size() && IsWellFormedUtf8(in.substr(i, n))) {
            out.append(in.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement, 3);
            ++i;
        }
    }
    return out;
}

// Returns empty when iconv has no such converter, which callers take as "try something else".
// Bytes the converter refuses do not end the conversion.
std::string ConvertWithIconv(std::string_view in, const char* converter)
{
    iconv_t cd = ::iconv_open("UTF-8", converter);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    out.reserve(in.size() * 2);
    char buffer[16384];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t rc = ::iconv(cd, &src, &left, &dst, &room);
        // Saved at once, since the append below may allocate and change errno.
        const int err = errno;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // E2BIG only means the buffer is full: src and left already point past the converted part,
        // so the next round goes on with an empty buffer. Other errors are a bad or cut-off
        // sequence and cost one U+FFFD, after which the state is reset so that the damage does not
        // spread.
        if (rc == static_cast<size_t>(-1) && err != E2BIG) {
            out.append(kReplacement, 3);
            // Some converters (glibc's Korean one) consume the sequence they refuse: at the end of
            // the input nothing is left to step over.
            if (left > 0) {
                ++src;
                --left;
            }
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Flush any shift state left at the end of the input.
    char* dst = buffer;
    size_t room = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    ::iconv_close(cd);
    return out;
}

bool IsNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The value after "=" at `pos` (white space skipped): quoted to the same quote or `end`, else
// up to the first byte of `stops` or `end`.
std::string ReadValue(std::string_view text, size_t pos, size_t end, const char* stops)
{
    while (pos < end && IsCSpace(text[pos]))
        ++pos;
    size_t stop;
    if (pos < end && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos++];
        stop = text.find(quote, pos);
    } else {
        stop = text.find_first_of(stops, pos);
    }
    // A missing closing quote, or one beyond `end`, makes the value run to `end`.
    if (stop == std::string_view::npos || stop > end)
        stop = end;
    return vt_ascii::Lower(TrimCSpaceView(text.substr(pos, stop - pos)));
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text)
{
    // ASCII runs a word at a time; everything else through the shared checker in small windows.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            // The mask picks the top bit of each of the eight bytes; zero means all are ASCII,
            // whatever the byte order.
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const size_t window = std::min<size_t>(64, n - i);
        const size_t ok = vt_utf8::WellFormedPrefix(text.substr(i, window));
        if (ok == window) {
            // Reached too when a tail shorter than eight bytes is plain ASCII, which the word loop
            // leaves over.
            i += window;
        } else if (i + window < n && window - ok <= 3 && ok > 0) {
            // With 64 bytes in the window and ok at 62, the last two may begin a three-byte
            // character. The next window starts at that lead byte and sees it whole; if it is
            // really broken, the prefix there is 0 and the check fails.
            i += ok;  // a sequence crosses the window's end: check it in the next window
        } else {
            return false;
        }
    }
    return true;
}

std::string StripBom(std::string text)
{
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    return text;
}

int CodePageForCharset(const std::string& raw)
{
    const std::string name = vt_ascii::Lower(TrimCSpaceView(raw));
    if (name.empty())
        return 0;
    for (const auto& e : kCodePages) {
        std::string_view names = e.names;
        while (!names.empty()) {
            const size_t blank = names.find(' ');
            // For the last name `blank` is npos, and substr then takes all that remains. Whole
            // names are compared, so "latin" does not match "latin1".
            if (names.substr(0, blank) == name)
                return e.code_page;
            names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
        }
    }
    return 0;
}

std::string CharsetFromContentType(std::string_view content_type)
{
    const std::string lowered = vt_ascii::Lower(content_type);
    size_t pos = lowered.find("charset");
    if (pos == std::string::npos)
        return {};
    pos += 7;
    while (pos < lowered.size() && IsCSpace(lowered[pos]))
        ++pos;
    if (pos >= lowered.size() || lowered[pos] != '=')
        return {};
    // `Text/HTML; Charset = "UTF-8"` gives utf-8.
    return ReadValue(lowered, pos + 1, lowered.size(), "; \t\n\v\f\r");
}

std::string CharsetFromMeta(std::string_view body)
{
    const std::string window = vt_ascii::Lower(body.substr(0, 8192));
    size_t search = 0;
    while (true) {
        const size_t start = window.find("<meta", search);
        if (start == std::string::npos)
            return {};
        size_t end = window.find('>', start + 5);
        // `end` is one past the ">". Without a ">" the tag is cut at 513 bytes, so an unclosed tag
        // does not claim the whole window.
        end = end == std::string::npos ? std::min(window.size(), start + 513) : end + 1;
        const std::string_view tag(window.data() + start, end - start);
        size_t at = 0;
        while ((at = tag.find("charset", at)) != std::string_view::npos) {
            // Skips longer names that merely end in the word, such as accept-charset or
            // data-charset.
            if (at > 0 && IsNameByte(tag[at - 1])) {
                at += 7;
                continue;
            }
            size_t pos = at + 7;
            while (pos < tag.size() && IsCSpace(tag[pos]))
                ++pos;
            // Quotes are among the stops because the word may sit inside another attribute: in
            // content="text/html; charset=utf-8" the value ends at the quote that closes content.
            if (pos < tag.size() && tag[pos] == '=')
                return ReadValue(tag, pos + 1, tag.size(), " \t\n\v\f\r\"'/;>");
            at += 7;
        }
        search = end;
    }
}

std::string DecodeWithCodePage(std::string_view bytes, int code_page)
{
    const CodePageEntry* entry = EntryForCodePage(code_page);
    if (bytes.empty() || !entry)
        return {};
    // Must come before the iconv call, as this row has no converter name. Well-formed input is
    // copied without the slower repair.
    if (code_page == 65001)
        return IsWellFormedUtf8(bytes) ? std::string(bytes) : RepairUtf8(bytes);
    if (const DoubleByteTable* table = DoubleByteTableFor(code_page))
        return table->Decode(bytes);
    return ConvertWithIconv(bytes, entry->converter);
}

std::string DecodeWithIconv(std::string_view bytes, int code_page)
{
    const CodePageEntry* entry = EntryForCodePage(code_page);
    // UTF-8 is refused here as well, for want of a converter.
    if (bytes.empty() || !entry || !entry->converter)
        return {};
    return ConvertWithIconv(bytes, entry->converter);
}

std::string NormalizeDownloadedTextUtf8(std::string_view body, std::string_view content_type)
{
    if (body.empty())
        return {};
    if (body.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(body[0]), b1 = static_cast<unsigned char>(body[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            // The mark itself is cut off before conversion; FF FE means little-endian. If nothing
            // comes out, the body goes through the later steps.
            std::string text = vt_utf::Utf16ToUtf8(body.substr(2), b0 == 0xFF);
            if (!text.empty())
                return StripBom(std::move(text));
        }
    }
    std::string charset = CharsetFromContentType(content_type);
    // The meta tag is consulted only when the header names no charset; an unknown name in the
    // header does not bring it in.
    if (charset.empty())
        charset = CharsetFromMeta(body);
    // These names are not in kCodePages and need their own branch. Plain "utf-16" without a mark
    // is read as little-endian.
    if (charset == "utf-16" || charset == "utf-16le" || charset == "utf-16be") {
        std::string text = vt_utf::Utf16ToUtf8(body, charset != "utf-16be");
        if (!text.empty())
            return StripBom(std::move(text));
    }
    if (const int code_page = CodePageForCharset(charset)) {
        std::string text = DecodeWithCodePage(body, code_page);
        if (!text.empty())
            return StripBom(std::move(text));
    }
    // Undeclared or unknown charsets end up here. UTF-8 is tested before windows-1252 because a
    // single-byte decoder would accept nearly any bytes and turn "é" (C3 A9) into "Ã©".
    if (IsWellFormedUtf8(body))
        return StripBom(std::string(body));
    std::string text = DecodeWithCodePage(body, 1252);
    if (text.empty()) {
        // Last resort when the converter cannot be opened: ASCII stays and each other byte becomes
        // "?", so the result is still valid UTF-8.
        text.assign(body);
        for (auto& c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
    }
    return StripBom(std::move(text));
}

}  // namespace vt_web
