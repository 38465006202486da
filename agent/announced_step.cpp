#include "agent/announced_step.h"

#include <string_view>

#include "app/base/ascii_trim.h"
#include "conversation/records/marker_search.h"
#include "conversation/records/think_strip.h"
#include "app/base/ascii_case.h"

namespace vt_announced_step {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";
constexpr size_t kShortReplyLimit = 600;

constexpr std::string_view kPhrases[] = {
    "now ",          "now,",         "next ",        "next,",         "i'll now",       "i will now",
    "moving on",     "proceeding",   "continuing",   "let's ",        "retrying",       "trying again",
    "i'll retry",    "i will retry", "will retry",   "i'm writing",   "i'm building",   "i'm creating",
    "i'm making",    "i'm generating", "i'm putting together", "i'm going to ", "i am writing", "i am building",
    "i am creating", "i am going to ",
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool PhraseAnnouncesStep(std::string_view sentence)
{
    if (sentence.starts_with("step ") && sentence.size() > 5 && IsDigit(sentence[5]))
        return true;
    if (sentence.starts_with("let me "))
        return !sentence.starts_with("let me know");
    for (std::string_view phrase : kPhrases)
        if (sentence.starts_with(phrase))
            return true;
    return false;
}

bool IsSentenceGap(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::string_view VisibleText(const std::string& text, std::string& storage)
{
    return VisibleText(text, storage, text.find('<'));
}

namespace {

// VisibleText, or an empty view with `longer` set when the visible text is surely longer than
// `limit` once trimmed: then no copy of the reply is made to find it.
std::string_view VisibleTextUpTo(const std::string& text, std::string& storage, size_t tag, size_t limit,
                                 bool& longer)
{
    longer = false;
    if (tag == std::string::npos)
        return text;
    const std::string_view in = text;
    size_t tail = vt_think::PlainTailStart(in.substr(tag));
    if (tail != std::string_view::npos)
        tail += tag;
    if (tail == tag) {
        const size_t last_close = vt_text::FindLastMarker(in.substr(tag), kClose);
        return last_close == std::string_view::npos ? in : in.substr(tag + last_close + kClose.size());
    }
    if (tail != std::string_view::npos) {
        // A closing tag in the text after the last span is the last one of the text without
        // spans: what follows it is visible, and no copy is needed.
        const std::string_view rest = in.substr(tail);
        const size_t last_close = vt_text::FindLastMarker(rest, kClose);
        if (last_close != std::string_view::npos)
            return rest.substr(last_close + kClose.size());
        // Else the visible text ends with all of that text but the end of a closing tag begun
        // before it, at most: long when that text is.
        if (limit != std::string_view::npos && TrimAsciiView(rest).size() > limit + kClose.size()) {
            longer = true;
            return {};
        }
    }
    storage = vt_think::RemoveThinkSpans(text);
    std::string_view out = storage;
    const size_t last_close = vt_text::FindLastMarker(out, kClose);
    if (last_close != std::string_view::npos)
        out.remove_prefix(last_close + kClose.size());
    return out;
}

}  // namespace

std::string_view VisibleText(const std::string& text, std::string& storage, size_t tag)
{
    bool longer = false;
    return VisibleTextUpTo(text, storage, tag, std::string_view::npos, longer);
}

bool HasCallInsideLeakedReasoning(const std::string& text)
{
    return HasCallInsideLeakedReasoning(text, text.find('<'));
}

bool HasCallInsideLeakedReasoning(const std::string& text, size_t tag)
{
    if (tag == std::string::npos)
        return false;
    // Only where the tags are matters: the text from the first '<' answers for all of it.
    const std::string_view tagged = std::string_view(text).substr(tag);
    const size_t last_close = vt_text::FindLastMarker(tagged, kClose);
    if (last_close == std::string::npos)
        return false;
    const std::string_view leaked = tagged.substr(0, last_close);
    // The block first, its name element only inside it, the opening tag last: a reply full of
    // stray openers is read about once.
    const size_t call = vt_text::FindMarker(leaked, "<tool_call>");
    if (call == std::string_view::npos)
        return false;
    const size_t end = vt_text::FindMarker(leaked, "</tool_call>", call);
    if (end == std::string_view::npos)
        return false;
    return vt_text::FindMarker(leaked.substr(0, end), "<name>", call) != std::string_view::npos &&
           vt_text::FindMarker(leaked, kOpen) == std::string_view::npos;
}

std::string LastSentenceLower(const std::string& text, bool* ends_with_colon, bool split_on_dashes)
{
    std::string_view s = text;
    while (!s.empty() && IsAsciiWhitespace(s.back()))
        s.remove_suffix(1);
    if (s.empty()) {
        if (ends_with_colon)
            *ends_with_colon = false;
        return {};
    }
    while (!s.empty() && (s.back() == '*' || s.back() == '_' || s.back() == '`'))
        s.remove_suffix(1);
    if (ends_with_colon)
        *ends_with_colon = !s.empty() && s.back() == ':';
    while (!s.empty() && (s.back() == '!' || s.back() == '"' || s.back() == '\'' || s.back() == '.' || s.back() == ':'))
        s.remove_suffix(1);

    size_t start = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const char c = s[i];
        const char n = s[i + 1];
        if (c == '\n') {
            start = i + 1;
        } else if ((c == '.' || c == '!' || c == '?') && IsSentenceGap(n)) {
            start = i + 2;
        } else if (split_on_dashes) {
            if (c == ' ' && n == '-' && i + 3 < s.size() && s[i + 2] == '-' && s[i + 3] == ' ')
                start = i + 4;
            else if (c == ' ' && n == '-' && i + 2 < s.size() && s[i + 2] == ' ')
                start = i + 3;
            else if (c == '\xE2' && n == '\x80' && i + 2 < s.size() && (s[i + 2] == '\x93' || s[i + 2] == '\x94'))
                start = i + 3;
            else if (c == ';' && IsSentenceGap(n))
                start = i + 2;
        }
    }
    std::string_view last = s.substr(std::min(start, s.size()));
    const size_t first = last.find_first_not_of(" \t\r\n*_>-#");
    if (first == std::string_view::npos)
        return {};
    return vt_ascii::Lower(last.substr(first));
}

bool LooksLikeAnnouncedNextStep(const std::string& text)
{
    return LooksLikeAnnouncedNextStep(text, text.find('<'));
}

bool LooksLikeAnnouncedNextStep(const std::string& text, size_t first_tag)
{
    // Each apostrophe replaced below shrinks the text by two bytes of three, so a text that still
    // spans more than three times the limit is long whatever it holds.
    std::string storage;
    bool longer = false;
    const std::string_view visible = VisibleTextUpTo(text, storage, first_tag, 3 * kShortReplyLimit, longer);
    if (longer || TrimAsciiView(visible).size() > 3 * kShortReplyLimit)
        return false;
    std::string v;
    v.reserve(visible.size());
    for (size_t at = 0; at < visible.size();) {
        if (visible.compare(at, 3, "\xE2\x80\x99") == 0) {
            v += '\'';
            at += 3;
        } else {
            v += visible[at++];
        }
    }
    const std::string_view trimmed = TrimAsciiView(v);
    if (trimmed.empty() || trimmed.size() > kShortReplyLimit)
        return false;
    bool colon = false;
    const std::string last = LastSentenceLower(v, &colon, true);
    if (last.empty())
        return false;
    if (colon && last.find('?') == std::string::npos)
        return true;
    if (PhraseAnnouncesStep(last))
        return true;
    const std::string last2 = LastSentenceLower(v, nullptr, false);
    if (last2 == last)
        return false;
    return PhraseAnnouncesStep(last2);
}

}  // namespace vt_announced_step
