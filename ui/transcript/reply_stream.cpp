#include "ui/transcript/reply_stream.h"

#include "app/base/utf8_scrub.h"
#include "ui/transcript/markdown_text.h"

namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

// The first line start of `text` that begins a block and leaves at most `tail` bytes after it; the
// last such start when none does. Inside a code fence (when `fences`) no line begins a block.
size_t BlockStartWithin(std::string_view text, size_t tail, bool fences)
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

std::vector<StoredReplySegment> SplitStoredReply(std::string_view text)
{
    std::vector<StoredReplySegment> out;
    std::string_view rest = DropLeadingSpace(text);
    while (!rest.empty()) {
        size_t p = rest.find(kOpenTag);
        if (p == std::string_view::npos) {
            out.push_back({false, std::string(rest)});
            break;
        }
        if (p > 0) out.push_back({false, std::string(rest.substr(0, p))});
        size_t q = rest.find(kCloseTag, p + kOpenTag.size());
        size_t innerEnd = q == std::string_view::npos ? rest.size() : q;
        std::string_view r = DropLeadingSpace(rest.substr(p + kOpenTag.size(), innerEnd - p - kOpenTag.size()));
        if (!r.empty()) out.push_back({true, std::string(r)});
        // As in a streamed reply, the white space after a shown span stays: it is the break
        // between the reasoning and the answer.
        rest = q == std::string_view::npos ? std::string_view{} : rest.substr(q + kCloseTag.size());
        if (out.empty()) rest = DropLeadingSpace(rest);
    }
    return out;
}

std::vector<StoredReplySegment> StoredReplyTail(std::vector<StoredReplySegment> segments, size_t tail, size_t& hidden)
{
    hidden = 0;
    size_t keep = tail;
    for (size_t i = segments.size(); i-- > 0;) {
        std::string& text = segments[i].text;
        if (text.size() <= keep) {
            keep -= text.size();
            continue;
        }
        const size_t start = BlockStartWithin(text, keep, !segments[i].reasoning);
        for (size_t j = 0; j < i; ++j) hidden += segments[j].text.size();
        hidden += start;
        text.erase(0, start);
        segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    return segments;
}
