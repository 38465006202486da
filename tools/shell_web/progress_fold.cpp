/*
 * Rewrites captured text in place: lines redrawn with carriage returns shrink to their last
 * visible state, PowerShell error records around a native program's stderr shrink to the message,
 * and a stderr made up of progress lines becomes one note on standard output. Text is cut into
 * views that keep their line endings, so untouched lines are copied byte for byte. Carriage
 * returns must be collapsed before progress is folded, because one left inside a plain percent
 * line makes it count as ordinary output.
 */
#include "tools/shell_web/progress_fold.h"
#include "app/base/ascii_trim.h"

namespace vt_progressfold {
namespace detail {

namespace {

}  // namespace

// Joined, the pieces give the text back: "a\nb" yields "a\n" and "b". They are views, so the text
// must not change while they are in use.
std::vector<std::string_view> SplitKeepNl(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    return pieces;
}

// A run of carriage returns before the line feed comes out as a single "\r\n" terminator. Without
// a line feed the run is dropped and the terminator is empty: "50%\r" gives "50%" and nothing.
void SplitTerminator(std::string_view piece, std::string_view& body, std::string_view& terminator)
{
    size_t end = piece.size();
    const bool hasNl = end > 0 && piece[end - 1] == '\n';
    if (hasNl)
        --end;
    size_t bodyEnd = end;
    while (bodyEnd > 0 && piece[bodyEnd - 1] == '\r')
        --bodyEnd;
    body = piece.substr(0, bodyEnd);
    if (!hasNl)
        terminator = {};
    else
        terminator = bodyEnd < end ? std::string_view("\r\n") : std::string_view("\n");
}

bool IsBlank(std::string_view text)
{
    for (char c : text) {
        if (!IsCSpace(c))
            return false;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Splits at the first " : ", so "git : fatal: no repo" leaves "fatal: no repo" in rest. An
// indented line is no head, and rest is not written on false.
bool SplitRecordHead(std::string_view line, std::string_view& rest)
{
    if (line.size() <= 2 || IsCSpace(line[0]))
        return false;
    const size_t at = line.find(" : ");
    if (at == std::string_view::npos || at == 0)
        return false;
    rest = line.substr(at + 3);
    return true;
}

bool IsAtLinePosition(std::string_view line) { return StartsWith(TrimCSpaceView(line), "At line:"); }

}  // namespace detail

using namespace detail;

void CollapseCarriageReturns(std::string& text)
{
    // Text with plain "\r\n" endings is left alone; a rewrite is due only when something follows a
    // carriage return on the same line.
    bool needed = false;
    for (size_t i = text.find('\r'); i != std::string::npos && i + 1 < text.size(); i = text.find('\r', i + 1)) {
        if (text[i + 1] != '\r' && text[i + 1] != '\n') {
            needed = true;
            break;
        }
    }
    if (!needed)
        return;
    std::string rebuilt;
    rebuilt.reserve(text.size());
    for (std::string_view piece : SplitKeepNl(text)) {
        std::string_view body, term;
        SplitTerminator(piece, body, term);
        if (body.find('\r') == std::string_view::npos) {
            rebuilt.append(piece);
            continue;
        }
        // A blank segment does not replace the one before it, since a bar may be wiped with
        // spaces: "10%\r50%\r   " keeps "50%". If all are blank, only the terminator is left.
        std::string_view last;
        size_t start = 0;
        for (;;) {
            const size_t cr = body.find('\r', start);
            const std::string_view seg = body.substr(start, cr == std::string_view::npos ? body.size() - start : cr - start);
            if (!IsBlank(seg))
                last = seg;
            if (cr == std::string_view::npos)
                break;
            start = cr + 1;
        }
        rebuilt.append(last);
        rebuilt.append(term);
    }
    text = std::move(rebuilt);
}

// A record is a head line, an "At line:" line directly below, source lines starting with "+", then
// the category and error id lines. Only a NativeCommandError id lets the head's message replace
// the record; other errors keep their details. The text is assigned at the end because the pieces
// point into it.
void UnwrapNativeCommandErrors(std::string& text)
{
    if (text.find("NativeCommandError") == std::string::npos)
        return;
    const std::vector<std::string_view> pieces = SplitKeepNl(text);
    std::string rebuilt;
    int unwrapped = 0;
    size_t i = 0;
    while (i < pieces.size()) {
        std::string_view body, term, rest;
        SplitTerminator(pieces[i], body, term);
        std::string_view nextBody, nextTerm;
        if (i + 1 < pieces.size())
            SplitTerminator(pieces[i + 1], nextBody, nextTerm);
        if (!SplitRecordHead(body, rest) || i + 1 >= pieces.size() || !IsAtLinePosition(nextBody)) {
            rebuilt.append(pieces[i]);
            ++i;
            continue;
        }
        // These lines have the plus sign in the first column. Category and id lines are matched
        // after trimming, so their indentation is what keeps this loop from taking them too.
        size_t j = i + 2;
        while (j < pieces.size()) {
            std::string_view b, t;
            SplitTerminator(pieces[j], b, t);
            if (!StartsWith(b, "+ ") && b != "+")
                break;
            ++j;
        }
        bool sawCategory = false;
        bool native = false;
        while (j < pieces.size()) {
            std::string_view b, t;
            SplitTerminator(pieces[j], b, t);
            const std::string_view trimmed = TrimCSpaceView(b);
            if (StartsWith(trimmed, "+ CategoryInfo")) {
                sawCategory = true;
                ++j;
            } else if (StartsWith(trimmed, "+ FullyQualifiedErrorId")) {
                native = trimmed.find(": NativeCommandError") != std::string_view::npos;
                ++j;
                break;
            } else {
                break;
            }
        }
        if (sawCategory && native) {
            if (j < pieces.size()) {
                std::string_view b, t;
                SplitTerminator(pieces[j], b, t);
                if (IsBlank(b))
                    ++j;
            }
            rebuilt.append(rest);
            rebuilt.append(term.empty() ? std::string_view("\r\n") : term);
            ++unwrapped;
            i = j;
        } else {
            // Just the head is copied, and the lines below it are tested in turn as possible
            // heads.
            rebuilt.append(pieces[i]);
            ++i;
        }
    }
    if (unwrapped > 0)
        text = std::move(rebuilt);
}

bool IsProgressLine(std::string_view line)
{
    const std::string_view t = TrimCSpaceView(line);
    if (t.empty())
        return false;
    // A bar such as "45%|###  | 9/20" is accepted whatever else the line holds, given a digit
    // right before "%|" and a later "|".
    if (t.size() >= 2) {
        const size_t bar = t.find("%|");
        if (bar != std::string_view::npos && bar > 0 && t[bar - 1] >= '0' && t[bar - 1] <= '9'
            && t.find('|', bar + 2) != std::string_view::npos)
            return true;
    }
    bool percent = false;
    bool hash = false;
    for (char c : t) {
        if (c == '%')
            percent = true;
        else if (c == '#')
            hash = true;
        else if (!((c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '-' || c == '.' || c == '=' || c == 'O'))
            return false;
    }
    // Digits and dashes alone are not progress: "100" and "----" fail, "50%" and "###" pass, and
    // "##" is too short.
    return percent || (hash && t.size() > 2);
}

// Looks at the last percent sign only: "12% 99.5%" gives "99.5%", while "5% %" gives an empty
// string.
std::string LastPercent(std::string_view text)
{
    const size_t pct = text.rfind('%');
    if (pct == std::string_view::npos)
        return {};
    size_t b = pct;
    while (b > 0 && ((text[b - 1] >= '0' && text[b - 1] <= '9') || text[b - 1] == '.'))
        --b;
    if (b == pct)
        return {};
    return std::string(text.substr(b, pct - b)) + "%";
}

// All or nothing: one ordinary line leaves both streams as they were, so an error message is not
// folded away with the bars. For "100%\n\n### 40%\n" the note says "2 progress bars, final 100%,
// 40%".
void FoldProgressOnlyStderr(std::string& out, std::string& err)
{
    if (IsBlank(err))
        return;
    size_t count = 0;
    std::vector<std::string> percents;
    // Piece by piece: ordinary error output ends the check at its first line.
    const std::string_view all = err;
    for (size_t start = 0; start < all.size();) {
        const size_t nl = all.find('\n', start);
        const size_t stop = nl == std::string_view::npos ? all.size() : nl + 1;
        std::string_view body, term;
        SplitTerminator(all.substr(start, stop - start), body, term);
        start = stop;
        if (IsBlank(body))
            continue;
        if (!IsProgressLine(body))
            return;
        ++count;
        std::string p = LastPercent(body);
        if (!p.empty())
            percents.push_back(std::move(p));
    }
    if (count == 0)
        return;
    std::string note = "[progress output on stderr folded: ";
    if (percents.empty()) {
        note += std::to_string(count) + " progress line(s)";
    } else {
        note += std::to_string(percents.size());
        note += percents.size() == 1 ? " progress bar, final " : " progress bars, final ";
        for (size_t k = 0; k < percents.size(); ++k) {
            if (k > 0)
                note += ", ";
            note += percents[k];
        }
    }
    note += "]";
    // The note takes "\r\n" when either stream uses it, and the check below makes it start on a
    // line of its own.
    const char* eol = out.find("\r\n") != std::string::npos || err.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    if (!out.empty() && out.back() != '\n')
        out += eol;
    out += note;
    out += eol;
    err.clear();
}

}  // namespace vt_progressfold
