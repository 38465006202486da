#include "ui/transcript/reply_stream.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/base/utf8_scrub.h"
#include "ui/transcript/markdown_text.h"

namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

// Where the shown part of a text begins: a line start, and the start of the fence line that opened
// the code box it lies in (npos when it lies outside one).
struct TailStart {
    size_t line = 0;
    size_t fence = std::string_view::npos;
    // It begins within a long line outside a code box.
    bool continues = false;
};

// One line of a reply, one piece of a long line or one row of a line of code, and what it shows,
// in characters, as the transcript draws it: a line outside a code box about its bytes, a fence
// line opening a box the box's top (three frame lines), one closing it the bottom frame, and a
// row of code (as the box at its widest cuts its lines) a frame line. None shows less than its
// bytes.
struct ReplyLine {
    enum class Kind { Block, Row, Closing };
    size_t start = 0;
    // The fence line of the box a row lies in.
    size_t fence = std::string_view::npos;
    Kind kind = Kind::Block;
    size_t shown = 0;
    // A piece of a long line after its first.
    bool continues = false;
};

constexpr size_t kBoxLine = vt_markdown::kCodeBoxColumns + 1;

// Calls `visit` with each line of `text` from the line start `line` on, where the code box opened
// at `fence` (npos: none) is open; fences count only when `fences`.
template <typename Visit>
void ForEachReplyLine(std::string_view text, size_t line, size_t fence, bool fences, Visit visit)
{
    constexpr size_t npos = std::string_view::npos;
    while (line < text.size()) {
        const size_t nl = text.find('\n', line);
        const size_t next = nl == npos ? text.size() : nl + 1;
        const bool fenceLine = fences && vt_markdown::IsCodeFence(text.substr(line, next - line));
        ReplyLine out{line, fence, ReplyLine::Kind::Block, next - line};
        if (fence == npos && !fenceLine) {
            // Each piece of a long line is a place of its own, as the line is shown in pieces
            // (those after a piece's start are those of the rest alone).
            const std::string_view lineText = text.substr(line, (nl == npos ? next : nl) - line);
            size_t done = 0;
            while (lineText.size() - done > vt_markdown::kLongLineBytes + 1) {
                const vt_markdown::LongLinePiece piece = vt_markdown::FirstLongLinePiece(lineText.substr(done));
                visit(ReplyLine{line + done, npos, ReplyLine::Kind::Block, piece.bytes + piece.skipped, done > 0});
                done += piece.bytes + piece.skipped;
            }
            visit(ReplyLine{line + done, npos, ReplyLine::Kind::Block, next - line - done, done > 0});
            line = next;
            continue;
        }
        if (fence == npos) {
            out.shown = std::max(out.shown, 3 * kBoxLine);
        } else if (fenceLine) {
            out.kind = ReplyLine::Kind::Closing;
            out.shown = std::max(out.shown, kBoxLine);
        } else {
            // Each row of a line of code is a place of its own: a line longer than the tail is
            // cut between two rows (the rows after a row start are those of the rest alone).
            out.kind = ReplyLine::Kind::Row;
            out.shown = kBoxLine;
            const std::string_view code = text.substr(line, (nl == npos ? next : nl) - line);
            if (code.size() > vt_markdown::kCodeRowWidth) {
                for (const std::string_view row : vt_markdown::SplitCodeRow(code)) {
                    out.start = size_t(row.data() - text.data());
                    visit(out);
                }
            } else {
                visit(out);
            }
            line = next;
            continue;
        }
        visit(out);
        if (fenceLine) fence = fence == npos ? line : npos;
        line = next;
    }
}

// What a whole text shows.
size_t ShownLength(std::string_view text, bool fences)
{
    size_t shown = 0;
    ForEachReplyLine(text, 0, std::string_view::npos, fences, [&](const ReplyLine& line) { shown += line.shown; });
    return shown;
}

// The start of the fence line that opened the code box open at the line start `end` (npos when
// none is), found from the fence marks before it alone.
size_t OpenFenceAt(std::string_view text, size_t end)
{
    constexpr size_t npos = std::string_view::npos;
    size_t open = npos;
    size_t counted = npos;
    for (size_t at = text.find("```"); at < end; at = text.find("```", at + 3)) {
        const size_t newline = at == 0 ? npos : text.rfind('\n', at - 1);
        const size_t line = newline == npos ? 0 : newline + 1;
        // Only the first mark of a line can make it a fence.
        if (line == counted) continue;
        counted = line;
        if (vt_markdown::IsCodeFence(text.substr(line, at + 3 - line))) open = open == npos ? line : npos;
    }
    return open;
}

// Where a text that shows more than `tail` is cut: the first line start outside a code box (when
// `fences`) after which it shows at most the tail, unless that shows less than half the tail and
// a row of a box shows more; then the first row of a box that does; with neither, the last such
// place (a block or a row longer than the tail is shown whole). A box's closing fence line is no
// place to cut.
TailStart TailStartWithin(std::string_view text, size_t tail, bool fences)
{
    constexpr size_t npos = std::string_view::npos;
    // A place shows at least its bytes: only those of the last `tail` bytes can qualify, read from
    // the line they begin in with the fence marks before it.
    const size_t first = text.size() > tail ? text.size() - tail : 0;
    const size_t newline = first == 0 ? npos : text.rfind('\n', first - 1);
    const size_t from = newline == npos ? 0 : newline + 1;
    std::vector<ReplyLine> lines;
    ForEachReplyLine(text, from, fences && from > 0 ? OpenFenceAt(text, from) : npos, fences,
                     [&](const ReplyLine& line) {
                         if (line.start >= first) lines.push_back(line);
                     });
    const ReplyLine* block = nullptr;
    const ReplyLine* row = nullptr;
    size_t after = 0;
    size_t blockShows = 0;
    for (size_t i = lines.size(); i-- > 0;) {
        after += lines[i].shown;
        if (after > tail) break;
        if (lines[i].kind == ReplyLine::Kind::Block) {
            block = &lines[i];
            blockShows = after;
        }
        if (lines[i].kind == ReplyLine::Kind::Row) row = &lines[i];
    }
    // A long box followed by a few lines shows its last rows, not the few lines alone.
    const bool rowShowsMore = row && (!block || row->start < block->start);
    if (block && (!rowShowsMore || 2 * blockShows >= tail)) return {block->start, npos, block->continues};
    if (row) return {row->start, row->fence};
    TailStart last;
    ForEachReplyLine(text, 0, npos, fences, [&](const ReplyLine& line) {
        if (line.kind != ReplyLine::Kind::Closing)
            last = {line.start, line.kind == ReplyLine::Kind::Row ? line.fence : npos, line.continues};
    });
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

std::vector<ReplyStreamAction> FinishReplyStream(ReplyStreamState& state)
{
    std::vector<ReplyStreamAction> out;
    if (state.awaitingReasoningTag && HasNonSpace(state.leadingBuffer))
        EmitAnswer(state, state.leadingBuffer, out);
    if (state.inReasoning) EmitReasoning(state, state.reasoningTail, out);
    state.awaitingReasoningTag = false;
    state.leadingBuffer.clear();
    state.reasoningTail.clear();
    return out;
}

namespace {

// A segment of a stored reply, still within the reply's text.
struct SegmentView {
    bool reasoning = false;
    std::string_view text;
};

// The reply split as it was while it streamed: only a "<think>" that begins the reply (after white
// space) opens a reasoning span, closed by the first "</think>" after it or by the reply's end;
// every other tag is answer text. A reply that quotes the tags in its prose or code reads the same
// reopened as it did live.
std::vector<SegmentView> SplitStoredReplyViews(std::string_view text)
{
    std::vector<SegmentView> out;
    std::string_view rest = DropLeadingSpace(text);
    if (rest.starts_with(kOpenTag)) {
        rest.remove_prefix(kOpenTag.size());
        const size_t close = rest.find(kCloseTag);
        const std::string_view reasoning = DropLeadingSpace(rest.substr(0, close));
        if (!reasoning.empty()) out.push_back({true, reasoning});
        if (close == std::string_view::npos) return out;
        rest.remove_prefix(close + kCloseTag.size());
        // As in a streamed reply, the white space after a shown span stays: it is the break
        // between the reasoning and the answer.
        if (out.empty()) rest = DropLeadingSpace(rest);
    }
    if (!rest.empty()) out.push_back({false, rest});
    return out;
}

// The tail rule over segments of either kind: the segment the cut falls in (the ones before it are
// left out) and where in it. `hidden` gets the bytes left out.
template <typename Segment>
std::pair<size_t, TailStart> FindTail(const std::vector<Segment>& segments, size_t tail, size_t& hidden)
{
    hidden = 0;
    size_t keep = tail;
    for (size_t i = segments.size(); i-- > 0;) {
        const std::string_view text = segments[i].text;
        const bool fences = !segments[i].reasoning;
        if (text.size() <= keep) {
            if (const size_t shown = ShownLength(text, fences); shown <= keep) {
                keep -= shown;
                continue;
            }
        }
        const TailStart start = TailStartWithin(text, keep, fences);
        for (size_t j = 0; j < i; ++j) hidden += segments[j].text.size();
        hidden += start.line;
        return {i, start};
    }
    return {0, {}};
}

// The segment `text` cut at `start` as it begins: within a code box, the box's fence line and the
// code above the cut become its own copies.
StoredReplySegment CutSegment(bool reasoning, std::string_view text, const TailStart& start)
{
    StoredReplySegment out{reasoning, std::string(text.substr(start.line))};
    out.continuesLine = start.continues && !reasoning;
    if (start.fence == std::string_view::npos) return out;
    const size_t code = std::min(text.find('\n', start.fence) + 1, start.line);
    std::string_view fence = text.substr(start.fence, code - start.fence);
    while (!fence.empty() && IsReplySpace(fence.back())) fence.remove_suffix(1);
    out.fence = std::string(fence);
    out.codeBefore = std::make_shared<const std::string>(text.substr(code, start.line - code));
    return out;
}

}  // namespace

bool StoredReplySegment::operator==(const StoredReplySegment& other) const
{
    return reasoning == other.reasoning && text == other.text && fence == other.fence &&
           CodeBefore() == other.CodeBefore() && continuesLine == other.continuesLine;
}

std::vector<StoredReplySegment> SplitStoredReply(std::string_view text)
{
    std::vector<StoredReplySegment> out;
    for (const SegmentView& view : SplitStoredReplyViews(text)) out.push_back({view.reasoning, std::string(view.text)});
    return out;
}

std::vector<StoredReplySegment> StoredReplyTail(std::vector<StoredReplySegment> segments, size_t tail, size_t& hidden)
{
    const auto [first, start] = FindTail(segments, tail, hidden);
    if (segments.empty()) return segments;
    segments[first] = CutSegment(segments[first].reasoning, segments[first].text, start);
    segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(first));
    return segments;
}

std::vector<StoredReplySegment> StoredReplyTailOf(std::string_view text, size_t tail, size_t& hidden)
{
    const std::vector<SegmentView> views = SplitStoredReplyViews(text);
    const auto [first, start] = FindTail(views, tail, hidden);
    std::vector<StoredReplySegment> out;
    if (views.empty()) return out;
    out.reserve(views.size() - first);
    out.push_back(CutSegment(views[first].reasoning, views[first].text, start));
    for (size_t i = first + 1; i < views.size(); ++i) out.push_back({views[i].reasoning, std::string(views[i].text)});
    return out;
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
