// ChatDisplay: streamed and stored assistant replies with their reasoning spans.
#include <algorithm>
#include <memory>

#include <wx/richtext/richtextctrl.h>

#include "app/base/text_convert.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "ui/transcript/markdown_text.h"
#include "ui/transcript/speaker_name.h"

namespace {

// A stored reply written in a replay goes in pieces of about this many bytes, a queued write
// each: the whole shown part at once would hold the window for a tenth of a second.
constexpr size_t kStoredReplyPieceBytes = 8 * 1024;

}  // namespace

void ChatDisplay::ResetReplyState()
{
    reply.Reset();
    reasoningLine = {};
    replyTail.ResetStream();
}

void ChatDisplay::WriteReasoning(std::string text)
{
    ClearThinkingIndicator();
    NoteReplyBodyStart();
    NoteReasoningWritten(text, WriteReasoningText(text));
}

std::vector<ChatDisplay::ReasoningParagraph> ChatDisplay::WriteReasoningText(std::string_view text)
{
    using LineBreak = MarkdownRenderer::LineBreak;
    FinishPendingReplay();
    if (text.empty() || !control) return {};
    ReasoningLine& line = reasoningLine;
    // The last paragraph holds the line's written part, unless text was written at the end since
    // (a system message, say): that ends the line there.
    const auto lastParagraphLength = [this] {
        const wxRichTextObjectList& paragraphs = control->GetBuffer().GetChildren();
        if (paragraphs.IsEmpty()) return int64_t(0);
        return control->GetLastPosition() - paragraphs.GetLast()->GetData()->GetRange().GetStart();
    };
    if (line.shown != lastParagraphLength()) line = {};
    // The text as written, what each of its line breaks stands for, and the bytes of the reasoning
    // from the start of the paragraph after each to the end of `text`.
    std::string out;
    std::vector<LineBreak> breaks;
    std::vector<size_t> after;
    // Positions of the line written before that its first piece's break now comes before.
    int64_t takenBack = 0;
    for (size_t at = 0;;) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        line.text.append(text.substr(at, end - at));
        // A piece is known once the line is longer than one: its break goes after it, and the
        // rest of the line goes on in the next paragraph.
        while (line.text.size() > vt_markdown::kLongLineBytes + 1) {
            const vt_markdown::LongLinePiece piece = vt_markdown::FirstLongLinePiece(line.text);
            if (piece.bytes < line.written) {
                const std::string past = line.text.substr(piece.bytes, line.written - piece.bytes);
                takenBack = int64_t(vt_utf::Utf8ToShownWide(past).size());
                line.written = piece.bytes;
            }
            out.append(line.text, line.written, piece.bytes - line.written);
            out += '\n';
            breaks.push_back(piece.skipped > 0 ? LineBreak::ForSpace : LineBreak::Inserted);
            line.text.erase(0, piece.bytes + piece.skipped);
            line.written = 0;
            after.push_back(line.text.size() + text.size() - end);
        }
        out.append(line.text, line.written);
        line.written = line.text.size();
        if (nl == std::string_view::npos) break;
        out += '\n';
        breaks.push_back(LineBreak::Own);
        line = {};
        after.push_back(text.size() - nl - 1);
        at = nl + 1;
    }
    SetInsertionPointToEnd();
    if (takenBack > 0) {
        // The end of the line written before lies past its first piece: it is written again after
        // the break.
        const int64_t last = control->GetLastPosition();
        control->Remove(long(last - takenBack), long(last));
    }
    wxRichTextAttr attr;
    attr.SetTextColour(thinkingColour);
    attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
    if (!out.empty()) MarkdownRenderer::WriteWithBreaks(*control, wxString(vt_utf::Utf8ToShownWide(out)), attr, breaks);
    HideCaret();
    line.shown = lastParagraphLength();
    // The paragraphs after the breaks are the last ones.
    std::vector<ReasoningParagraph> paragraphs(breaks.size());
    auto node = control->GetBuffer().GetChildren().GetLast();
    for (size_t i = breaks.size(); i-- > 0 && node; node = node->GetPrevious())
        paragraphs[i] = {node->GetData()->GetRange().GetStart(), after[i], breaks[i] != LineBreak::Own};
    return paragraphs;
}

void ChatDisplay::WriteAnswer(const std::string& text)
{
    ClearThinkingIndicator();
    NoteReplyBodyStart();
    reasoningLine = {};
    renderer->ProcessDelta(text, replyColour);
}

void ChatDisplay::DisplayAssistantPrefix(const std::string& label)
{
    DisplayAssistantPrefix(label, assistantColour);
}

void ChatDisplay::DisplayAssistantPrefix(const std::string& label, const wxColour& colour)
{
    FinishPendingReplay();
    if (!control) return;
    FoldWrittenReplay();
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    ClearPendingToolProgress();
    SetInsertionPointToEnd();
    replyStart = control->GetInsertionPoint();
    ResetReplyState();
    replyColour = colour;
    renderer->Reset();

    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontPointSize(ControlPointSize(14));
    attr.SetFontWeight(wxFONTWEIGHT_BOLD);
    attr.SetFontStyle(wxFONTSTYLE_NORMAL);
    const wxString face = control->GetFont().GetFaceName();
    if (!face.empty()) attr.SetFontFaceName(face);
    WriteBreakableWord(label, attr);
    control->WriteText("  ");
    StartThinkingIndicator();
    SetInsertionPointToEnd();
    control->WriteText("\n");
    HideCaret();
}

void ChatDisplay::WriteBreakableWord(const std::string& word, const wxRichTextAttr& attr)
{
    // The toolkit breaks a line only at a space: a name or path wider than the transcript
    // ("Qwen3-Coder-30B-A3B-Instruct-Q4_K_M") would break inside a word. A space too small to see
    // after each separator lets it break there instead; copying leaves those spaces out.
    wxRichTextAttr breakOnly = attr;
    breakOnly.SetFontPointSize(1);
    const std::vector<std::string> parts = vt_speaker::SplitAfterSeparators(word);
    for (size_t i = 0; i < parts.size(); ++i) {
        WriteInStyle(parts[i], attr);
        if (i + 1 == parts.size()) break;
        const long at = control->GetInsertionPoint();
        WriteInStyle(" ", breakOnly);
        if (wxRichTextObject* run = control->GetBuffer().GetLeafObjectAtPosition(at)) {
            run->GetProperties().SetProperty(kBreakOnlyProperty, true);
            MarkBreakOnlyParagraph(at);
        }
    }
}

void ChatDisplay::MarkBreakOnlyParagraph(long at)
{
    if (wxRichTextParagraph* para = control->GetBuffer().GetParagraphAtPosition(at))
        para->GetProperties().SetProperty(kBreakOnlyProperty, true);
}

void ChatDisplay::DisplayAssistantDelta(const std::string& piece)
{
    FinishPendingReplay();
    if (!control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    // The text written so far is laid out by now: the oldest of a long reply leaves before more
    // comes (in a batch, before the batch).
    if (!replyTail.PiecesBatched()) TrimStreamedReply();
    SetInsertionPointToEnd();
    for (const ReplyStreamAction& action : FeedReplyPiece(reply, piece)) {
        switch (action.kind) {
        case ReplyStreamAction::Kind::Reasoning:
            WriteReasoning(action.text);
            break;
        case ReplyStreamAction::Kind::Answer:
            WriteAnswer(action.text);
            break;
        case ReplyStreamAction::Kind::Follow:
            EnsureVisibleAtEndIfFollowing();
            break;
        }
    }
    NoteReplyBlockStart();
    HideCaret();
}

ReplyPieceBatch::ReplyPieceBatch(ChatDisplay& display)
    : display_(display), wasBatched_(display.replyTail.PiecesBatched())
{
    display_.FinishPendingReplay();
    guard_.emplace(display_.control, display_.followBottom, display_.OutsideBatch());
    display_.replyTail.SetPiecesBatched(true);
}

ReplyPieceBatch::~ReplyPieceBatch()
{
    display_.replyTail.SetPiecesBatched(wasBatched_);
}

void ChatDisplay::DisplayAssistantComplete()
{
    FinishPendingReplay();
    if (!control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    ClearThinkingIndicator();
    for (const ReplyStreamAction& action : FinishReplyStream(reply)) {
        if (action.kind == ReplyStreamAction::Kind::Answer) renderer->ProcessDelta(action.text, replyColour);
        if (action.kind == ReplyStreamAction::Kind::Reasoning) WriteReasoningText(action.text);
    }
    if (!reply.inReasoning) {
        renderer->Flush(replyColour);
        AppendFormattedText("\n\n", replyColour, false, false);
    } else {
        WriteReasoningText("\n\n");
    }
    // The last pieces came in one batch, which does not cut: a long reply ends within its bounds.
    NoteReplyBlockStart();
    TrimStreamedReply();
    ResetReplyState();
    replyStart = -1;
    WriteHeldNotices();
    HideCaret();
}

void ChatDisplay::CancelPendingAssistantDisplay()
{
    FinishPendingReplay();
    ClearThinkingIndicator();
    if (control && replyStart >= 0) {
        SetInsertionPointToEnd();
        const int64_t end = control->GetInsertionPoint();
        if (replyStart < end) {
            const int64_t from = replyStart;
            fileCards.DropFrom(from);
            toolBlocks.DropFrom(from);
            renderer->PruneCopyLinksFrom(from);
            replyTail.DropLinksFrom(from);
            TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
            control->Remove(from, end);
        }
    }
    renderer->Reset();
    ResetReplyState();
    replyStart = -1;
    WriteHeldNotices();
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
}

void ChatDisplay::DisplayAssistantMessage(const std::string& label, const std::string& text,
                                          const wxColour& colour)
{
    DisplayStoredReply(label, text, {}, colour);
}

void ChatDisplay::DisplayStoredReply(const std::string& label, const std::string& text,
                                     const StoredReplyTailSplit& shown, const wxColour& colour)
{
    // The part shown is chosen now: a write queued for later keeps only that, not a huge reply.
    const size_t tail = replyTail.ShownTail();
    const bool longReply = tail > 0 && text.size() > tail;
    size_t hidden = 0;
    std::vector<StoredReplySegment> segments;
    if (!longReply || replyTail.WholeRepliesWanted()) {
        segments = SplitStoredReply(text);
    } else if (shown.tail == tail) {
        segments = shown.segments;
        hidden = shown.hidden;
    } else {
        segments = StoredReplyTailOf(text, tail, hidden);
    }
    WriteStoredReply(label, std::move(segments), text.size(), hidden, longReply, colour);
}

void ChatDisplay::WriteStoredReply(const std::string& label, std::vector<StoredReplySegment> segments,
                                   size_t bytes, size_t hidden, bool longReply, const wxColour& colour)
{
    size_t shown = 0;
    for (const StoredReplySegment& segment : segments) shown += segment.text.size();
    // Inside a replay the reply is queued as its start, its text a piece per write and its end,
    // so that writing it takes short turns; the message weighs what it did as one write.
    if (QueueReplayWrite(bytes - std::min(shown, bytes), [this, label, hidden, longReply, colour] {
            if (!control) return;
            StartStoredReply(label, colour);
            WriteStoredReplyNotice(hidden, longReply);
        })) {
        for (const StoredReplySegment& segment : segments) {
            if (segment.BeginsWithinBlock()) {
                QueueReplayPiece(0, [this, fence = segment.fence, code = segment.codeBefore, line = segment.continuesLine] {
                    if (control) renderer->ResumeCutReply(fence, code, line);
                });
            }
            const std::string_view text = segment.text;
            for (size_t at = 0; at < text.size();) {
                const size_t length = StoredReplyPieceLength(text.substr(at), kStoredReplyPieceBytes);
                QueueReplayPiece(length, [this, piece = std::string(text.substr(at, length)),
                                          reasoning = segment.reasoning, colour] {
                    if (control) WriteStoredReplyPiece(piece, reasoning, colour);
                });
                at += length;
            }
        }
        QueueReplayPiece(0, [this, wroteText = !segments.empty(), colour] {
            if (!control) return;
            EndStoredReplyText(wroteText, colour);
            FinishStoredReply();
        });
        return;
    }
    if (!control) return;
    StartStoredReply(label, colour);
    {
        TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
        WriteStoredReplyNotice(hidden, longReply);
        for (const StoredReplySegment& segment : segments) {
            if (segment.BeginsWithinBlock())
                renderer->ResumeCutReply(segment.fence, segment.codeBefore, segment.continuesLine);
            WriteStoredReplyPiece(segment.text, segment.reasoning, colour);
        }
        EndStoredReplyText(!segments.empty(), colour);
    }
    FinishStoredReply();
}

void ChatDisplay::StartStoredReply(const std::string& label, const wxColour& colour)
{
    ClearThinkingIndicator();
    DisplayAssistantPrefix(label, colour);
    ClearThinkingIndicator();
}

void ChatDisplay::WriteStoredReplyNotice(size_t hidden, bool longReply)
{
    if (hidden > 0) {
        replyTail.AddLink(WriteWholeReplyNotice(control->GetLastPosition(), hidden).link);
    } else if (longReply && !OutsideBatch() && replyTail.TakeWholeReplyAnchor()) {
        // Drawn whole at the link's request: the view goes to its start.
        replayWrites.AnchorViewAt(replyStart);
    }
}

void ChatDisplay::WriteStoredReplyPiece(const std::string& text, bool reasoning, const wxColour& colour)
{
    if (reasoning) {
        // Answer text before the span is rendered for good first: its provisional line would
        // otherwise be rewritten over the reasoning.
        renderer->Flush(colour);
        WriteReasoningText(text);
    } else {
        reasoningLine = {};
        renderer->ProcessDelta(text, colour);
    }
}

void ChatDisplay::EndStoredReplyText(bool wroteText, const wxColour& colour)
{
    if (wroteText) renderer->Flush(colour);
    AppendFormattedText("\n\n", colour, false, false);
}

void ChatDisplay::FinishStoredReply()
{
    ResetReplyState();
    replyStart = -1;
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
}
