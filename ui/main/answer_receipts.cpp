// Hex-token extraction, evidence texts, whole-token matching and the bounded file search.
#include "ui/main/answer_receipts.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/base/ascii_case.h"

namespace answer_receipts {

namespace {

// Finds long hex values in an answer and narrows them down to those that no evidence backs.
// ExtractHexTokens yields lower-case tokens, EvidenceFromMessage turns stored messages into
// lower-case texts, and FindUnbacked compares the two; RemoveTokensFoundInFiles can then strike
// out tokens found on disk, and FormatNotice words what is left. Matching in messages is byte for
// byte, so it depends on both sides having been lower-cased, while the file scan lowers case as it
// compares. All the matching shares one idea of a word: letters, digits and underscore.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
using vt_ascii::Lower;

void LowerInPlace(std::string& text)
{
    for (char& c : text)
        c = Lower(c);
}

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Removes every line that starts with `prefix`, with its line feed.
std::string WithoutLinesStartingWith(std::string_view text, std::string_view prefix)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The end lies past the line feed, so a dropped line takes its feed with it; a last line
        // without a feed ends at the text's end.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        if (!StartsWith(line, prefix))
            out.append(line);
        at = end;
    }
    return out;
}

// True when the occurrence at `at` starts a whole token: text start, a non-word character before
// it, or an "0x" prefix whose "0" stands at such a boundary.
bool BoundaryBefore(std::string_view text, size_t at)
{
    if (at == 0 || !IsWordChar(text[at - 1]))
        return true;
    // In "(0xab12" the token starts after "0x" and the "0" follows a bracket, so it counts. In
    // "10xab12" the "0" follows a digit, so it does not.
    if (at >= 2 && (text[at - 1] == 'x' || text[at - 1] == 'X') && text[at - 2] == '0')
        return at == 2 || !IsWordChar(text[at - 3]);
    return false;
}

bool BoundaryAfter(std::string_view text, size_t end) { return end == text.size() || !IsWordChar(text[end]); }

// Lower-case ASCII comparison of a word of the file with a (lower-case) token.
bool EqualsLowered(std::string_view word, std::string_view token)
{
    if (word.size() != token.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(word[i]) != token[i])
            return false;
    return true;
}

// Drops every token that `text` holds as a whole token. Since a token is all hex digits, a whole
// occurrence is a maximal run of hex digits equal to the token, with no word character (a letter,
// digit or underscore) on either side, or only an "0x" prefix that itself stands at such a
// boundary. The runs at least as long as the shortest token are found by probing one byte per
// that length: a probe that is no hex digit rules out every run through the bytes before it.
void RemoveWholeTokensIn(std::string_view text, std::vector<std::string>& tokens)
{
    // One table lookup per byte replaces several range tests: bit 1 marks a word character and bit
    // 2 a hex digit. It is built once, on the first call.
    static const auto kClass = [] {
        std::array<uint8_t, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            table[c] = static_cast<uint8_t>((IsWordChar(ch) ? 1 : 0) | (IsHex(ch) ? 2 : 0));
        }
        return table;
    }();
    // Bytes are read as unsigned so that those above 0x7F index the table correctly.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto word = [&](size_t at) { return (kClass[p[at]] & 1) != 0; };
    const auto hex = [&](size_t at) { return (kClass[p[at]] & 2) != 0; };
    size_t shortest = SIZE_MAX;
    for (const std::string& token : tokens)
        shortest = std::min(shortest, token.size());
    // Keeps the probe below from stepping before its start if a token were empty.
    shortest = std::max<size_t>(shortest, 1);
    const size_t n = text.size();
    // `i` is 0 or follows a byte that is no hex digit, so a run found from it starts where it seems to.
    size_t i = 0;
    while (!tokens.empty() && i + shortest <= n) {
        // With a shortest token of 32 and i at 0, byte 31 is looked at first. If it is no hex
        // digit, no run of 32 can lie in bytes 0 to 31, and the scan moves to 32 after a single
        // lookup.
        const size_t probe = i + shortest - 1;
        if (!hex(probe)) {
            i = probe + 1;
            continue;
        }
        size_t start = probe;
        // Walking back stops at i, since the byte before it is known not to be a hex digit.
        while (start > i && hex(start - 1))
            --start;
        size_t end = probe + 1;
        while (end < n && hex(end))
            ++end;
        // The byte at end is no hex digit, or the text is over, so the next search may begin just
        // after it. This must be set before the tests below, which continue the loop.
        i = end + 1;
        // The run is too short for any token, or it runs on into a letter beyond f or an
        // underscore and is only part of a word.
        if (end - start < shortest || (end < n && word(end)))
            continue;
        const bool alone = start == 0 || !word(start - 1);
        const bool prefixed = start >= 2 && (p[start - 1] == 'x' || p[start - 1] == 'X') && p[start - 2] == '0' &&
                              (start == 2 || !word(start - 3));
        if (!alone && !prefixed)
            continue;
        const std::string_view run = text.substr(start, end - start);
        // Erasing may remove the shortest token, but the old length remains a valid lower bound,
        // so the probe distance still misses nothing.
        std::erase_if(tokens, [&](const std::string& token) { return EqualsLowered(run, token); });
    }
}

}  // namespace

// Handles each word once: it measures the hex run at the word's start, keeps it if it fills the
// whole word, then jumps past the word. The result keeps the order of first appearance.
std::vector<std::string> ExtractHexTokens(std::string_view text)
{
    std::vector<std::string> tokens;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (!IsHex(text[i])) {
            ++i;
            continue;
        }
        // False when the hex digit follows a non-hex letter in the same word, as the "a" in
        // "xyzab"; such a run is never kept.
        const bool wordStart = i == 0 || !IsWordChar(text[i - 1]);
        size_t start = i;
        bool counts = wordStart;
        // The prefix is skipped only if a hex digit follows it; otherwise the run is just the "0"
        // and fails the boundary test at the "x".
        if (wordStart && text[i] == '0' && i + 2 < n && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            IsHex(text[i + 2]))
            start = i + 2;
        size_t end = start;
        bool digit = false;
        bool letter = false;
        while (end < n && IsHex(text[end])) {
            (IsDigit(text[end]) ? digit : letter) = true;
            ++end;
        }
        // Needing both a digit and a letter leaves out long decimal numbers and runs of letters
        // alone. An all-digit hash is therefore not checked.
        if (counts && BoundaryAfter(text, end) && end - start >= 32 && digit && letter) {
            std::string token(text.substr(start, end - start));
            LowerInPlace(token);
            // Compared after lower-casing, so the same value in two letter cases is listed once.
            if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                tokens.push_back(std::move(token));
        }
        i = end;
        // Skips the rest of the word, so a hex run in its middle is not taken for a new word.
        while (i < n && IsWordChar(text[i]))
            ++i;
    }
    return tokens;
}

std::string EvidenceFromMessage(std::string_view role, std::string_view content)
{
    // The assistant's own words cannot serve as a receipt for the assistant's answer.
    if (role == "assistant" || role == "system")
        return {};
    std::string text(content);
    if (StartsWith(text, "[tool: ")) {
        const size_t firstEnd = text.find('\n');
        if (firstEnd != std::string::npos && StartsWith(std::string_view(text).substr(firstEnd + 1), "> ")) {
            const size_t secondEnd = text.find('\n', firstEnd + 1);
            // Removes the second line with its feed and keeps the header: "[tool: x]\n> cmd\nout"
            // becomes "[tool: x]\nout". Without a second feed, everything after the header goes. A
            // value the command merely repeated thus backs nothing.
            text.erase(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos : secondEnd - firstEnd);
        }
    }
    // Has to run before the lower-casing, because the match on "Expected" is case-sensitive.
    if (StartsWith(text, "[tool: hash]"))
        text = WithoutLinesStartingWith(text, "Expected");
    LowerInPlace(text);
    return text;
}

// Letter case must already agree. An occurrence inside a longer word does not end the search,
// since a later one may stand alone.
bool ContainsWholeHexToken(std::string_view text, std::string_view token)
{
    if (token.empty() || token.size() > text.size())
        return false;
    const std::boyer_moore_horspool_searcher searcher(token.begin(), token.end());
    auto from = text.begin();
    for (;;) {
        const auto [hit, hitEnd] = searcher(from, text.end());
        if (hit == text.end())
            return false;
        const size_t at = static_cast<size_t>(hit - text.begin());
        if (BoundaryBefore(text, at) && BoundaryAfter(text, at + token.size()))
            return true;
        // Moves on by one byte, not by the token's length, so overlapping occurrences are tried
        // too.
        from = hit + 1;
    }
}

std::vector<std::string> FindUnbacked(const std::vector<std::string>& tokens, const std::vector<std::string>& evidence)
{
    std::vector<std::string> unbacked;
    for (const std::string& token : tokens) {
        const bool backed = std::any_of(evidence.begin(), evidence.end(),
                                        [&](const std::string& text) { return ContainsWholeHexToken(text, token); });
        if (!backed)
            unbacked.push_back(token);
    }
    return unbacked;
}

// Shrinks the caller's list in place, so the tokens left at the end are those no file held. The
// limits count across all folders, which makes the order of the folders matter.
void RemoveTokensFoundInFiles(std::vector<std::string>& tokens, const std::vector<std::string>& folders)
{
    namespace fs = std::filesystem;
    size_t filesRead = 0;
    uint64_t bytesRead = 0;
    std::string buffer;
    for (const std::string& folder : folders) {
        std::error_code error;
        if (tokens.empty() || !fs::is_directory(folder, error))
            continue;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // Tested before each entry, so the file that crosses the byte limit is still searched
            // in full; the total can pass the limit by less than one largest file.
            if (tokens.empty() || filesRead >= kMaxFilesRead || bytesRead >= kMaxBytesRead)
                return;
            std::error_code statError;
            // status looks through a symbolic link to its target, so a link to a regular file is
            // read as well.
            const fs::file_status status = fs::status(it->path(), statError);
            if (statError || !fs::is_regular_file(status))
                continue;
            const uint64_t size = fs::file_size(it->path(), statError);
            if (statError || size < 1 || size > kMaxFileBytes)
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            if (!in)
                continue;
            buffer.resize(size);
            in.read(buffer.data(), static_cast<std::streamsize>(size));
            // Cuts the buffer to what was really read, so a file that shrank or failed midway
            // leaves no filler or old bytes to search.
            buffer.resize(static_cast<size_t>(in.gcount()));
            ++filesRead;
            bytesRead += buffer.size();
            RemoveWholeTokensIn(buffer, tokens);
        }
    }
}

std::string FormatNotice(const std::vector<std::string>& tokens)
{
    if (tokens.empty())
        return {};
    const bool one = tokens.size() == 1;
    std::string out = one ? "Receipt check: this reply contains a hex value that does not appear in any tool output "
                            "or message in this chat:\n"
                          : "Receipt check: this reply contains hex values that do not appear in any tool output or "
                            "message in this chat:\n";
    // With 7 tokens, five are listed and the last line says "... and 2 more".
    const size_t shown = std::min<size_t>(tokens.size(), 5);
    for (size_t i = 0; i < shown; ++i)
        out += "  " + tokens[i] + "  (" + std::to_string(tokens[i].size()) + " chars)\n";
    if (tokens.size() > shown)
        out += "  ... and " + std::to_string(tokens.size() - shown) + " more\n";
    out += one ? "It may have been mistyped. Check it against the source before relying on it."
               : "They may have been mistyped. Check them against the source before relying on them.";
    return out;
}

}  // namespace answer_receipts
