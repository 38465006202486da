// How a streamed reply is split into reasoning and answer text. A reasoning span is opened by
// "<think>" at the very start of the reply (after white space) and closed by "</think>"; pieces
// may be cut anywhere, inside a tag or inside a UTF-8 sequence. GUI-free: the transcript applies
// the actions in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ReplyStreamState {
    // The streamed reply is inside a reasoning span.
    bool inReasoning = false;
    // The reply has not yet shown whether it begins with "<think>".
    bool awaitingReasoningTag = true;
    // The reply has written at least one visible character.
    bool replyHasContent = false;
    // Start of the reply held back while awaitingReasoningTag.
    std::string leadingBuffer;
    // End of the reasoning held back because it may be the start of "</think>".
    std::string reasoningTail;

    void Reset() { *this = ReplyStreamState{}; }
};

struct ReplyStreamAction {
    enum class Kind {
        Reasoning,  // write the text in the thinking colour (clears the spinner first)
        Answer,     // hand the text to the Markdown renderer (clears the spinner first)
        Follow,     // keep the view at the bottom if it follows
    };
    Kind kind;
    std::string text;

    bool operator==(const ReplyStreamAction&) const = default;
};

// Feeds one streamed piece; returns what to write, in order.
std::vector<ReplyStreamAction> FeedReplyPiece(ReplyStreamState& state, std::string_view piece);

// Ends the streamed reply: what was held back, written as the rest of the reply would have been (a
// start that could still have become "<think>" as answer text unless it is only white space, the
// end of an unclosed span as reasoning); the buffers are left empty.
std::vector<ReplyStreamAction> FinishReplyStream(ReplyStreamState& state);

// One part of a stored reply: answer text or the text of a reasoning span.
struct StoredReplySegment {
    StoredReplySegment() = default;
    StoredReplySegment(bool isReasoning, std::string segmentText) : reasoning(isReasoning), text(std::move(segmentText)) {}

    bool reasoning = false;
    std::string text;
    // The text begins within a code box whose first rows are left out: the fence line that opened
    // the box, without its line break (the box shows its top again over the rows shown), and the
    // code above those rows (the box's copy label still copies all of its code). Shared: a copy of
    // the segment does not copy the code.
    std::string fence;
    std::shared_ptr<const std::string> codeBefore;
    // The text begins within a long line outside a code box: it is the rest of that line, shown as
    // the line's own would be whatever it begins with.
    bool continuesLine = false;

    std::string_view CodeBefore() const { return codeBefore ? std::string_view(*codeBefore) : std::string_view(); }
    // The text begins within a block, which the transcript resumes before writing it.
    bool BeginsWithinBlock() const { return !fence.empty() || continuesLine; }
    bool operator==(const StoredReplySegment& other) const;
};

// Splits a whole stored reply as FeedReplyPiece splits it streamed: only a "<think>" at the very
// start (after white space) opens a reasoning span, closed by the first "</think>" or running to
// the end; every later tag is answer text (leading white space of the span, and of the answer after
// an empty span, dropped; an empty span left out).
std::vector<StoredReplySegment> SplitStoredReply(std::string_view text);

// The newest part of a long stored reply, for a transcript that shows about `tail` characters of
// it: the segments from the first line that begins a block (outside a code box) after which the
// reply shows at most `tail`, counted as the transcript draws it (a line of code a row of its box,
// a fence line the box's frame). When none does and the reply ends in a code box longer than
// that, from the first row of the box that does (the box shows its top again there; a closing
// fence line begins nothing); else from the last block or row, which alone is longer. A line
// longer than vt_markdown::kLongLineBytes is as many blocks as the pieces it is shown in, and a
// line of code as many rows as it takes. `hidden` gets the bytes of segment text left out (0 when
// the reply fits).
std::vector<StoredReplySegment> StoredReplyTail(std::vector<StoredReplySegment> segments, size_t tail,
                                                size_t& hidden);
// The same as StoredReplyTail(SplitStoredReply(text), ...), copying only the text it keeps.
std::vector<StoredReplySegment> StoredReplyTailOf(std::string_view text, size_t tail, size_t& hidden);

// The shown part of a long stored reply, split ahead (off the GUI thread) by StoredReplyTailOf.
struct StoredReplyTailSplit {
    // The tail it was split for; 0: not split.
    size_t tail = 0;
    size_t hidden = 0;
    std::vector<StoredReplySegment> segments;

    // The split of `text` for `tail` when the text is longer, else none.
    static StoredReplyTailSplit Of(std::string_view text, size_t tail);
};
// The length of the first piece of `text` written on its own: all of it when it is at most `limit`
// bytes, else up to `limit` bytes ending after a line break when one lies in their second half,
// otherwise cut where no character is split.
size_t StoredReplyPieceLength(std::string_view text, size_t limit);

// True for space, tab, line feed and carriage return.
inline bool IsReplySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
