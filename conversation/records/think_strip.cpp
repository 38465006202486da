// Think-span stripping. Quoted or fenced closing tags are left alone: the model is then talking
// about the tag rather than ending its reasoning.
#include "conversation/records/think_strip.h"

#include <algorithm>
#include <string_view>

#include "app/base/ascii_trim.h"
#include "conversation/records/marker_search.h"

namespace vt_think {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

bool IsQuoteByte(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

size_t CountFencesBefore(std::string_view text, size_t limit)
{
    size_t count = 0;
    for (size_t i = vt_text::FindMarker(text, "```"); i < limit; i = vt_text::FindMarker(text, "```", i + 3))
        ++count;
    return count;
}

// How many bytes at the end of `kept` begin an opening tag that `rest` completes (0 when none).
size_t OpenTagAcrossJoin(std::string_view kept, std::string_view rest)
{
    for (size_t k = std::min(kept.size(), kOpen.size() - 1); k >= 1; --k) {
        if (kept.substr(kept.size() - k) == kOpen.substr(0, k) && rest.substr(0, kOpen.size() - k) == kOpen.substr(k))
            return k;
    }
    return 0;
}

}  // namespace

// One forward pass that keeps the result of erasing the first span and searching again from the
// start: the kept text never holds an opening tag, so the next one either begins in the text not
// yet read or is formed where the kept text meets it.
std::string RemoveThinkSpans(const std::string& text)
{
    const std::string_view in = text;
    std::string out;
    out.reserve(in.size());
    vt_text::MarkerSearch open_search(kOpen);
    vt_text::MarkerSearch close_search(kClose);
    size_t at = 0;
    for (;;) {
        size_t open_end = 0;
        if (const size_t k = OpenTagAcrossJoin(out, in.substr(at))) {
            out.erase(out.size() - k);
            open_end = at + kOpen.size() - k;
        } else {
            const size_t open = open_search.Find(in, at);
            if (open == std::string_view::npos) {
                out.append(in.substr(at));
                break;
            }
            out.append(in.substr(at, open - at));
            open_end = open + kOpen.size();
        }
        const size_t close = close_search.Find(in, open_end);
        if (close == std::string_view::npos)
            break;  // an unterminated span runs to the end
        at = close + kClose.size();
    }
    return out;
}

namespace {

// How many leading bytes of the spans-removed text go: everything up to the last closing tag
// that is neither fenced nor quoted, then the blank run after it when anything was removed. No
// tag starts before `tags_from`.
size_t StrippedPrefixLength(std::string_view out, size_t original_size, size_t tags_from = 0)
{
    size_t cut = 0;
    size_t last_close = vt_text::FindLastMarker(out.substr(tags_from), kClose);
    if (last_close != std::string_view::npos)
        last_close += tags_from;
    if (last_close != std::string_view::npos && CountFencesBefore(out, last_close) % 2 == 0) {
        const size_t end = last_close + kClose.size();
        const char before = last_close == 0 ? '\n' : out[last_close - 1];
        const char after = end >= out.size() ? '\n' : out[end];
        if (!IsQuoteByte(before) && !IsQuoteByte(after))
            cut = end;
    }
    if (out.size() - cut < original_size) {
        const size_t first = out.find_first_not_of(" \t\r\n", cut);
        cut = first == std::string_view::npos ? out.size() : first;
    }
    return cut;
}

}  // namespace

bool HasThinkTag(std::string_view text)
{
    // Both tags start with '<': text without one is read once.
    const size_t tag = text.find('<');
    return tag != std::string_view::npos && (vt_text::FindMarker(text, kOpen, tag) != std::string_view::npos ||
                                             vt_text::FindMarker(text, kClose, tag) != std::string_view::npos);
}

std::string StripThinkBlocks(const std::string& text)
{
    // Both tags start with '<': text without one is read once and comes back whole.
    const size_t tag = text.find('<');
    if (tag == std::string::npos)
        return text;
    // Without an opening tag nothing is removed but a lead up to a stray closing tag: only the
    // part kept is copied (a long reasoning leak ending in a closer is not copied whole).
    if (vt_text::FindMarker(text, kOpen, tag) == std::string_view::npos)
        return text.substr(StrippedPrefixLength(text, text.size()));
    std::string out = RemoveThinkSpans(text);
    out.erase(0, StrippedPrefixLength(out, text.size()));
    return out;
}

size_t PlainTailStart(std::string_view text)
{
    size_t open = vt_text::FindMarker(text, kOpen);
    if (open == std::string_view::npos)
        return 0;
    for (size_t next = vt_text::FindMarker(text, kOpen, open + kOpen.size()); next != std::string_view::npos;
         next = vt_text::FindMarker(text, kOpen, open + kOpen.size()))
        open = next;
    // The last opening tag opens the last span or stands inside it (a tag cannot overlap
    // another), so the last span ends at the first closing tag after it.
    const size_t close = vt_text::FindMarker(text, kClose, open + kOpen.size());
    if (close == std::string_view::npos)
        return std::string_view::npos;
    const size_t tail = close + kClose.size();
    for (size_t k = 1; k < kOpen.size(); ++k) {
        if (text.substr(tail).starts_with(kOpen.substr(k)))
            return std::string_view::npos;
    }
    return tail;
}

bool StripsToBlank(const std::string& text)
{
    return StripsToBlank(text, text.find('<'));
}

namespace {

constexpr size_t kChunk = 64 * 1024;

// The last opening tag at or after `from` (npos: none), and in `fences` how many fences start
// before `limit`, counted as CountFencesBefore counts them. The text is read a chunk at a time
// and both searches run over the chunk, so the second finds it in the cache: a long reply is
// read from memory once, not twice.
size_t LastOpenAndFences(std::string_view text, size_t from, size_t limit, size_t& fences)
{
    constexpr std::string_view kFence = "```";
    size_t last_open = std::string_view::npos;
    size_t open_from = from;
    size_t fence_from = 0;
    fences = 0;
    for (size_t chunk_end = std::min(text.size(), kChunk);; chunk_end = std::min(text.size(), chunk_end + kChunk)) {
        // Views that end where a marker starting in this chunk ends at the latest.
        const std::string_view opens = text.substr(0, std::min(text.size(), chunk_end + kOpen.size() - 1));
        while (open_from < chunk_end) {
            const size_t at = vt_text::FindMarker(opens, kOpen, open_from);
            if (at == std::string_view::npos)
                break;
            last_open = at;
            open_from = at + kOpen.size();
        }
        open_from = std::max(open_from, chunk_end);
        const size_t fence_end = std::min(chunk_end, limit);
        const std::string_view fence_text = text.substr(0, std::min(text.size(), fence_end + kFence.size() - 1));
        while (fence_from < fence_end) {
            const size_t at = vt_text::FindMarker(fence_text, kFence, fence_from);
            if (at == std::string_view::npos)
                break;
            ++fences;
            fence_from = at + kFence.size();
        }
        fence_from = std::max(fence_from, fence_end);
        if (chunk_end == text.size())
            return last_open;
    }
}

}  // namespace

bool StripsToBlank(const std::string& text, size_t tag)
{
    const std::string_view in = text;
    size_t end = in.size();
    while (end > 0 && IsAsciiWhitespace(in[end - 1]))
        --end;
    if (end == 0)
        return true;
    // The searches start at the first '<', and text without one strips to itself.
    if (tag == std::string_view::npos)
        return false;
    // Leaked reasoning ends with a closing tag. Without an opening tag anywhere the text is kept
    // as it stands and that tag is its last: everything goes unless it is fenced or quoted. With
    // spans, only the strip can tell.
    if (in.substr(0, end).ends_with(kClose)) {
        const size_t last_close = end - kClose.size();
        size_t fences = 0;
        if (LastOpenAndFences(in, tag, last_close, fences) == std::string_view::npos)
            return fences % 2 == 0 && (last_close == 0 || !IsQuoteByte(in[last_close - 1]));
        return TrimAsciiView(StripThinkBlocks(text)).empty();
    }
    size_t tail = PlainTailStart(in.substr(tag));
    if (tail != std::string_view::npos)
        tail += tag;
    // Every tag ends with '>' and holds no whitespace: a last visible byte other than '>' in the
    // plain tail is part of no tag, so it stays after the last closing tag.
    if (tail != std::string_view::npos && tail < end && in[end - 1] != '>')
        return false;
    // Without spans the strip only drops a lead, which is measured where the text stands.
    if (tail == tag)
        return TrimAsciiView(in.substr(StrippedPrefixLength(in, in.size(), tag))).empty();
    return TrimAsciiView(StripThinkBlocks(text)).empty();
}

}  // namespace vt_think
