// ChatDisplay: a very long reply shows only its newest part. The rich-text control keeps more than
// a kilobyte of objects and styles for every paragraph and every run of text it holds (50 to 70
// bytes per character of Markdown), so a reply of many megabytes would take gigabytes: while a reply streams, its oldest
// whole blocks leave the top once it has grown well past the shown tail (in a code box longer than
// that, its oldest rows, the box's top shown again over the rest), and a line at the top of the
// reply says how much is not shown, with a link that has the window draw the chat again with every
// reply whole. A stored reply is written from the same place.
#include <algorithm>
#include <iterator>
#include <optional>

#include <wx/richtext/richtextctrl.h>

#include "ui/transcript/file_card.h"
#include "ui/transcript/markdown_text.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

namespace {

constexpr char kWholeReplyLink[] = "Show the whole reply";

// The top of the paragraph holding `position`, -1 when it is not laid out.
int ParagraphTop(wxRichTextCtrl& control, int64_t position)
{
    wxRichTextParagraph* para = control.GetBuffer().GetParagraphAtPosition(long(position));
    return para && !control.GetBuffer().IsDirty() ? para->GetPosition().y : -1;
}

}  // namespace

void ChatDisplay::ShowWholeReply()
{
    FinishPendingReplay();
    replyTail.WantWholeReplies();
    if (onShowEarlier) onShowEarlier();
}

bool ChatDisplay::OnWholeReplyLink(int64_t position) const
{
    return replyTail.OnLink(position);
}

ChatDisplay::NoticeWrite ChatDisplay::WriteWholeReplyNotice(int64_t position, size_t hidden, int64_t codeBox)
{
    wxRichTextAttr lead;
    lead.SetTextColour(systemColour);
    lead.SetFontStyle(wxFONTSTYLE_ITALIC);
    wxRichTextAttr link;
    link.SetTextColour(actionColour);
    link.SetFontStyle(wxFONTSTYLE_NORMAL);
    link.SetFontUnderlined(true);
    wxRichTextAttr after = link;
    after.SetFontUnderlined(false);
    const wxString leadText = wxString::FromUTF8("The first " + file_card::FormatSize(hidden) + " of this reply are not shown. ");
    std::vector<TranscriptPiece> pieces{{leadText, lead}, {kWholeReplyLink, link}, {"\n\n", after}};
    int64_t labelStart = 0;
    int64_t labelEnd = 0;
    const int64_t boxAt = position + int64_t(leadText.length() + wxString(kWholeReplyLink).length()) + 2;
    if (codeBox >= 0) {
        std::vector<TranscriptPiece> top = renderer->CodeBoxTopPieces(size_t(codeBox), labelStart, labelEnd);
        pieces.insert(pieces.end(), std::make_move_iterator(top.begin()), std::make_move_iterator(top.end()));
    }
    int64_t written = 0;
    if (position >= control->GetLastPosition()) {
        SetInsertionPointToEnd();
        written = WritePieces(pieces);
    } else {
        written = InsertPieces(position, pieces);
        SetInsertionPointToEnd();
    }
    const int64_t linkStart = position + int64_t(leadText.length());
    NoticeWrite out;
    out.written = written;
    out.link = {linkStart, linkStart + int64_t(wxString(kWholeReplyLink).length())};
    if (labelEnd > labelStart) out.copyLabel = {boxAt + labelStart, boxAt + labelEnd};
    return out;
}

void ChatDisplay::NoteReplyBodyStart()
{
    if (replyStart >= 0 && OutsideBatch()) replyTail.NoteBodyStart(control->GetLastPosition());
}

void ChatDisplay::NoteReplyBlockStart()
{
    const MarkdownRenderer::BlockStart start = renderer->LastBlockStart();
    replyTail.NoteBlockStart({start.position, start.bytes, start.codeBox, start.continuesLine});
}

void ChatDisplay::NoteReasoningWritten(std::string_view text, const std::vector<ReasoningParagraph>& paragraphs)
{
    replyTail.NoteReasoning(text.size(), paragraphs);
}

bool ChatDisplay::TrimStreamedReplyIfDue(bool& awaitsLayout)
{
    awaitsLayout = false;
    FinishPendingReplay();
    if (!control) return false;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    return TrimStreamedReply(&awaitsLayout);
}

bool ChatDisplay::TrimStreamedReply(bool* awaitsLayout)
{
    if (!control) return false;
    auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control);
    const bool settled = !ctrl || (!ctrl->IsLayoutDeferred() && !control->GetBuffer().IsDirty());
    const std::optional<ReplyTailState::Cut> due =
        replyTail.TakeDueCut(control->GetLastPosition(), followBottom, settled, awaitsLayout);
    if (!due) return false;
    const ReplyCut at = due->at;
    const int64_t from = due->from;
    const bool keepText = ctrl && ctrl->guardOwnsFreeze && !followBottom;
    const int topBefore = keepText ? ParagraphTop(*control, at.position) : -1;

    // Cut within a code box, the box keeps its code and shows its top again below the notice.
    DropRegionsWithin(from, at.position);
    renderer->DropCopyLinksWithin(from, at.position, at.codeBox);
    RemoveSpan(from, at.position);
    ShiftOtherRegions(nullptr, at.position, from - at.position);
    const NoticeWrite notice = WriteWholeReplyNotice(from, at.bytes, at.codeBox);
    ShiftOtherRegions(nullptr, from, notice.written);
    if (notice.copyLabel.end > notice.copyLabel.start)
        renderer->AddCopyLink(size_t(at.codeBox), notice.copyLabel.start, notice.copyLabel.end);
    const int64_t shownFrom = from + notice.written;
    replyTail.NoteCutMade(from, shownFrom);
    // Cut within a long line, its rest no longer continues anything shown.
    if (at.continuesLine) {
        if (wxRichTextParagraph* first = control->GetBuffer().GetParagraphAtPosition(long(shownFrom)))
            first->GetProperties().Remove(kContinuesLineProperty);
    }
    replyTail.AddLink(notice.link);

    // The guard gives back the user's selection and view after the edit: they follow the text.
    if (!ctrl || !ctrl->guardOwnsFreeze) return true;
    const int64_t delta = from + notice.written - at.position;
    auto follow = [&](int64_t& p) { p = p >= at.position ? p + delta : std::min(p, from); };
    follow(ctrl->savedSelectionStart);
    follow(ctrl->savedSelectionEnd);
    const int topAfter = keepText ? ParagraphTop(*control, shownFrom) : -1;
    if (topBefore >= 0 && topAfter >= 0 && ctrl->savedPixelsPerUnitY > 0)
        ctrl->savedViewStartY = std::max(0, ctrl->savedViewStartY + (topAfter - topBefore) / ctrl->savedPixelsPerUnitY);
    return true;
}

// --- ReplyTailState ---

void ChatDisplay::ReplyTailState::SetShownTail(size_t characters) { shownReplyTail = characters; }

size_t ChatDisplay::ReplyTailState::ShownTail() const { return shownReplyTail; }

size_t ChatDisplay::ReplyTailState::ShownBytes(size_t bytes) const
{
    return shownReplyTail == 0 || wholeRepliesWanted ? bytes : std::min(bytes, shownReplyTail);
}

bool ChatDisplay::ReplyTailState::WholeRepliesWanted() const { return wholeRepliesWanted; }

void ChatDisplay::ReplyTailState::WantWholeReplies()
{
    wholeRepliesWanted = true;
    wholeReplyAnchorWanted = true;
}

void ChatDisplay::ReplyTailState::ForgetWholeReplies()
{
    wholeRepliesWanted = false;
    wholeReplyAnchorWanted = false;
}

bool ChatDisplay::ReplyTailState::TakeWholeReplyAnchor()
{
    if (!wholeRepliesWanted || !wholeReplyAnchorWanted) return false;
    wholeReplyAnchorWanted = false;
    return true;
}

void ChatDisplay::ReplyTailState::AddLink(const WholeReplyLink& link) { wholeReplyLinks.push_back(link); }

const std::vector<ChatDisplay::WholeReplyLink>& ChatDisplay::ReplyTailState::Links() const { return wholeReplyLinks; }

bool ChatDisplay::ReplyTailState::OnLink(int64_t position) const
{
    return std::any_of(wholeReplyLinks.begin(), wholeReplyLinks.end(),
                       [position](const WholeReplyLink& link) { return link.start <= position && position < link.end; });
}

bool ChatDisplay::ReplyTailState::PiecesBatched() const { return piecesBatched; }

void ChatDisplay::ReplyTailState::SetPiecesBatched(bool batched) { piecesBatched = batched; }

void ChatDisplay::ReplyTailState::ResetStream() { streamedTail = {}; }

void ChatDisplay::ReplyTailState::NoteBodyStart(int64_t position)
{
    if (streamedTail.bodyStart < 0) streamedTail.bodyStart = streamedTail.shownFrom = position;
}

void ChatDisplay::ReplyTailState::NoteBlockStart(const ReplyCut& start)
{
    StreamedTail& tail = streamedTail;
    if (shownReplyTail == 0 || tail.bodyStart < 0) return;
    if (start.position <= tail.shownFrom || (!tail.cuts.empty() && tail.cuts.back().position >= start.position))
        return;
    tail.cuts.push_back({start.position, tail.reasoningBytes + start.bytes, start.codeBox, start.continuesLine});
}

void ChatDisplay::ReplyTailState::NoteReasoning(size_t bytes, const std::vector<ReasoningParagraph>& paragraphs)
{
    StreamedTail& tail = streamedTail;
    tail.reasoningBytes += bytes;
    if (shownReplyTail == 0 || tail.bodyStart < 0) return;
    // Reasoning is plain text: any line of it begins a block, and so does each piece of a long one.
    for (const ReasoningParagraph& p : paragraphs) {
        if (p.position > tail.shownFrom && (tail.cuts.empty() || tail.cuts.back().position < p.position))
            tail.cuts.push_back(
                {p.position, tail.reasoningBytes - std::min(p.after, tail.reasoningBytes), -1, p.continuesLine});
    }
}

std::optional<ChatDisplay::ReplyTailState::Cut> ChatDisplay::ReplyTailState::TakeDueCut(int64_t end, bool following,
                                                                                      bool settled, bool* awaitsLayout)
{
    StreamedTail& tail = streamedTail;
    if (shownReplyTail == 0 || tail.bodyStart < 0 || tail.cuts.empty()) return std::nullopt;
    const auto shown = int64_t(shownReplyTail);
    // Cut once it has grown by a quarter more, so a cut comes every so many pieces; a user who
    // scrolled up to read keeps the text far longer.
    const int64_t limit = following ? shown + shown / 4 : 4 * shown;
    if (end - tail.shownFrom <= limit) return std::nullopt;
    // While text still waits for its layout the cut waits for a later piece, within bounds: the
    // cut then takes most of that text away before it is ever laid out.
    if (!settled && end - tail.shownFrom <= 2 * limit) {
        if (awaitsLayout) *awaitsLayout = true;
        return std::nullopt;
    }
    // The first block start outside a code box that leaves at most the shown tail, unless that
    // leaves less than half of it and a row of a box before it leaves more; else the first row
    // that does, of a box longer than that; else the newest place while a block or row longer
    // than that is still being written.
    const auto leaves = [&](const ReplyCut& c) { return end - c.position <= shown; };
    const auto first = std::find_if(tail.cuts.begin(), tail.cuts.end(), leaves);
    auto cut = std::find_if(first, tail.cuts.end(), [](const ReplyCut& c) { return c.codeBox < 0; });
    if (cut == tail.cuts.end() || 2 * (end - cut->position) < shown) cut = first;
    if (cut == tail.cuts.end()) --cut;
    const Cut due{*cut, tail.bodyStart};
    tail.cuts.erase(tail.cuts.begin(), cut + 1);
    return due;
}

void ChatDisplay::ReplyTailState::NoteCutMade(int64_t bodyStart, int64_t shownFrom)
{
    streamedTail.bodyStart = bodyStart;
    streamedTail.shownFrom = shownFrom;
}

void ChatDisplay::ReplyTailState::Shift(int64_t position, int64_t delta)
{
    auto shift = [position, delta](int64_t& p) {
        if (p >= position) p += delta;
    };
    for (WholeReplyLink& link : wholeReplyLinks) {
        shift(link.start);
        shift(link.end);
    }
    if (streamedTail.bodyStart >= 0) {
        shift(streamedTail.bodyStart);
        shift(streamedTail.shownFrom);
        for (ReplyCut& cut : streamedTail.cuts) shift(cut.position);
    }
}

void ChatDisplay::ReplyTailState::DropLinksWithin(int64_t start, int64_t end)
{
    std::erase_if(wholeReplyLinks, [&](const WholeReplyLink& r) { return r.start >= start && r.end <= end; });
}

void ChatDisplay::ReplyTailState::DropLinksFrom(int64_t from)
{
    std::erase_if(wholeReplyLinks, [from](const WholeReplyLink& l) { return l.start >= from; });
}

void ChatDisplay::ReplyTailState::ClearLinks() { wholeReplyLinks.clear(); }
