#include "ui/transcript/reply_stream.h"

#include <algorithm>
#include <type_traits>

#include "app/base/utf8_scrub.h"
#include "ui/transcript/markdown_text.h"

namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

// The first line start of `text` that begins a block and leaves at most `tail` bytes after it; the
// last such start when none does. Inside a code fence (when `fences`) no line begins a block.
// Walks every line.
size_t BlockStartWithinByLines(std::string_view text, size_t tail, bool fences)
{
    size_t last = 0;
    bool inCode = false;
    for (size_t line = 0; line < text.size();) {
        const size_t nl = text.find('\n', line);
        const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        const bool fence = fences && vt_markdown::IsCodeFence(text.substr(line, next - line));
        if (!inCode) {
            if (text.size() - line <= tail) return line;
            last = line;
        }
        if (fence) inCode = !inCode;
        line = next;
    }
    return last;
}

// Whether a code fence is open at the line start `end`: the fence lines before it, found by their
// marks alone.
bool FenceOpenAt(std::string_view text, size_t end)
{
    bool open = false;
    size_t counted = std::string_view::npos;
    for (size_t at = text.find("```"); at < end; at = text.find("```", at + 3)) {
        const size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        const size_t line = newline == std::string_view::npos ? 0 : newline + 1;
        // Only the first mark of a line can make it a fence.
        if (line == counted) continue;
        counted = line;
        if (vt_markdown::IsCodeFence(text.substr(line, at + 3 - line))) open = !open;
    }
    return open;
}

// BlockStartWithinByLines, which a long text answers from the lines at its end and the fence
// marks before them.
size_t BlockStartWithin(std::string_view text, size_t tail, bool fences)
{
    if (text.size() <= tail) return 0;
    // Every line start from here on leaves at most the tail.
    size_t line = text.find('\n', text.size() - tail - 1);
    if (line == std::string_view::npos) return BlockStartWithinByLines(text, tail, fences);
    ++line;
    bool inCode = fences && FenceOpenAt(text, line);
    while (line < text.size()) {
        const size_t nl = text.find('\n', line);
        const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!inCode) return line;
        if (vt_markdown::IsCodeFence(text.substr(line, next - line))) inCode = false;
        line = next;
    }
    // A code box reaching to the end, longer than the tail.
    return BlockStartWithinByLines(text, tail, fences);
}

size_t FirstNonSpace(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsReplySpace(s[i])) ++i;
    return i;
}

bool HasNonSpace(std::string_view s) { return FirstNonSpace(s) < s.size(); }

std::string_view DropLeadingSpace(std::string_view s) { return s.substr(FirstNonSpace(s)); }

// Reasoning text r: shown once the reply has visible content or r itself has some.
void EmitReasoning(ReplyStreamState& state, std::string_view r,
                   std::vector<ReplyStreamAction>& out)
{
    if (!state.replyHasContent) r = DropLeadingSpace(r);
    if (r.empty()) return;
    if (HasNonSpace(r)) {
        state.replyHasContent = true;
    } else if (!state.replyHasContent) {
        return;
    }
    out.push_back({ReplyStreamAction::Kind::Reasoning, std::string(r)});
}

void EmitAnswer(ReplyStreamState& state, std::string_view text,
                std::vector<ReplyStreamAction>& out)
{
    if (text.empty()) return;
    out.push_back({ReplyStreamAction::Kind::Answer, std::string(text)});
    if (HasNonSpace(text)) state.replyHasContent = true;
}

}  // namespace

std::vector<ReplyStreamAction> FeedReplyPiece(ReplyStreamState& state, std::string_view piece)
{
    std::vector<ReplyStreamAction> out;
    std::string text(piece);
    if (state.awaitingReasoningTag) {
        state.leadingBuffer += text;
        size_t first = FirstNonSpace(state.leadingBuffer);
        if (first == state.leadingBuffer.size()) return out;
        std::string_view rest = std::string_view(state.leadingBuffer).substr(first);
        if (rest.size() >= kOpenTag.size()) {
            state.awaitingReasoningTag = false;
            if (rest.starts_with(kOpenTag)) {
                state.inReasoning = true;
                text = std::string(rest.substr(kOpenTag.size()));
            } else {
                text = state.leadingBuffer;
            }
        } else {
            if (kOpenTag.starts_with(rest)) return out;
            state.awaitingReasoningTag = false;
            text = state.leadingBuffer;
        }
        state.leadingBuffer.clear();
    }
    if (state.inReasoning) {
        std::string s = std::move(state.reasoningTail) + text;
        state.reasoningTail.clear();
        size_t p = s.find(kCloseTag);
        if (p != std::string::npos) {
            EmitReasoning(state, std::string_view(s).substr(0, p), out);
            state.inReasoning = false;
            std::string_view after = std::string_view(s).substr(p + kCloseTag.size());
            if (!state.replyHasContent) after = DropLeadingSpace(after);
            if (after.empty()) {
                out.push_back({ReplyStreamAction::Kind::Follow, {}});
            } else {
                EmitAnswer(state, after, out);
            }
        } else {
            const size_t cut = vt_utf8::CharBoundaryPrefix(s, s.size() > 7 ? s.size() - 7 : 0);
            EmitReasoning(state, std::string_view(s).substr(0, cut), out);
            state.reasoningTail = s.substr(cut);
            out.push_back({ReplyStreamAction::Kind::Follow, {}});
        }
        return out;
    }
    std::string_view t = text;
    if (!state.replyHasContent) t = DropLeadingSpace(t);
    EmitAnswer(state, t, out);
    return out;
}

namespace {

// A segment of a stored reply, still within the reply's text.
struct SegmentView {
    bool reasoning = false;
    std::string_view text;
};

std::vector<SegmentView> SplitStoredReplyViews(std::string_view text)
{
    std::vector<SegmentView> out;
    std::string_view rest = DropLeadingSpace(text);
    while (!rest.empty()) {
        size_t p = rest.find(kOpenTag);
        if (p == std::string_view::npos) {
            out.push_back({false, rest});
            break;
        }
        if (p > 0) out.push_back({false, rest.substr(0, p)});
        size_t q = rest.find(kCloseTag, p + kOpenTag.size());
        size_t innerEnd = q == std::string_view::npos ? rest.size() : q;
        std::string_view r = DropLeadingSpace(rest.substr(p + kOpenTag.size(), innerEnd - p - kOpenTag.size()));
        if (!r.empty()) out.push_back({true, r});
        // As in a streamed reply, the white space after a shown span stays: it is the break
        // between the reasoning and the answer.
        rest = q == std::string_view::npos ? std::string_view{} : rest.substr(q + kCloseTag.size());
        if (out.empty()) rest = DropLeadingSpace(rest);
    }
    return out;
}

// The tail rule over segments of either kind: cuts the segment it falls in, and returns the index
// of that segment (the ones before it are left out).
template <typename Segment>
size_t CutToTail(std::vector<Segment>& segments, size_t tail, size_t& hidden)
{
    hidden = 0;
    size_t keep = tail;
    for (size_t i = segments.size(); i-- > 0;) {
        const std::string_view text = segments[i].text;
        if (text.size() <= keep) {
            keep -= text.size();
            continue;
        }
        const size_t start = BlockStartWithin(text, keep, !segments[i].reasoning);
        for (size_t j = 0; j < i; ++j) hidden += segments[j].text.size();
        hidden += start;
        if constexpr (std::is_same_v<Segment, SegmentView>) {
            segments[i].text.remove_prefix(start);
        } else {
            segments[i].text.erase(0, start);
        }
        return i;
    }
    return 0;
}

std::vector<StoredReplySegment> Copied(const std::vector<SegmentView>& views, size_t from = 0)
{
    std::vector<StoredReplySegment> out;
    out.reserve(views.size() - std::min(from, views.size()));
    for (size_t i = from; i < views.size(); ++i) out.push_back({views[i].reasoning, std::string(views[i].text)});
    return out;
}

}  // namespace

std::vector<StoredReplySegment> SplitStoredReply(std::string_view text) { return Copied(SplitStoredReplyViews(text)); }

std::vector<StoredReplySegment> StoredReplyTail(std::vector<StoredReplySegment> segments, size_t tail, size_t& hidden)
{
    const size_t first = CutToTail(segments, tail, hidden);
    segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(first));
    return segments;
}

std::vector<StoredReplySegment> StoredReplyTailOf(std::string_view text, size_t tail, size_t& hidden)
{
    std::vector<SegmentView> views = SplitStoredReplyViews(text);
    const size_t first = CutToTail(views, tail, hidden);
    return Copied(views, first);
}

StoredReplyTailSplit StoredReplyTailSplit::Of(std::string_view text, size_t tail)
{
    StoredReplyTailSplit split;
    if (tail == 0 || text.size() <= tail) return split;
    split.tail = tail;
    split.segments = StoredReplyTailOf(text, tail, split.hidden);
    return split;
}

size_t StoredReplyPieceLength(std::string_view text, size_t limit)
{
    if (text.size() <= limit || limit == 0) return text.size();
    const size_t lineEnd = text.rfind('\n', limit - 1);
    if (lineEnd != std::string_view::npos && lineEnd + 1 >= limit / 2) return lineEnd + 1;
    size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at > 0 ? at : limit;
}
