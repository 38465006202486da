// ChatDisplay: a very long reply shows only its newest part. The rich-text control keeps more than
// a kilobyte of objects and styles for every paragraph and every run of text it holds (50 to 70
// bytes per character of Markdown), so a reply of many megabytes would take gigabytes: while a reply streams, its oldest
// whole blocks leave the top once it has grown well past the shown tail (in a code box longer than
// that, its oldest rows, the box's top shown again over the rest), and a line at the top of the
// reply says how much is not shown, with a link that has the window draw the chat again with every
// reply whole. A stored reply is written from the same place.
#include <algorithm>
#include <iterator>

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
    replyTail.wholeRepliesWanted = true;
    replyTail.wholeReplyAnchorWanted = true;
    if (onShowEarlier) onShowEarlier();
}

bool ChatDisplay::OnWholeReplyLink(int64_t position) const
{
    return std::any_of(replyTail.wholeReplyLinks.begin(), replyTail.wholeReplyLinks.end(),
                       [position](const WholeReplyLink& link) { return link.start <= position && position < link.end; });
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
    if (replyTail.streamedTail.bodyStart < 0 && replyStart >= 0 && OutsideBatch())
        replyTail.streamedTail.bodyStart = replyTail.streamedTail.shownFrom = control->GetLastPosition();
}

void ChatDisplay::NoteReplyBlockStart()
{
    StreamedTail& tail = replyTail.streamedTail;
    if (replyTail.shownReplyTail == 0 || tail.bodyStart < 0) return;
    const MarkdownRenderer::BlockStart start = renderer->LastBlockStart();
    if (start.position <= tail.shownFrom || (!tail.cuts.empty() && tail.cuts.back().position >= start.position))
        return;
    tail.cuts.push_back({start.position, tail.reasoningBytes + start.bytes, start.codeBox, start.continuesLine});
}

void ChatDisplay::NoteReasoningWritten(std::string_view text, const std::vector<ReasoningParagraph>& paragraphs)
{
    StreamedTail& tail = replyTail.streamedTail;
    tail.reasoningBytes += text.size();
    if (replyTail.shownReplyTail == 0 || tail.bodyStart < 0) return;
    // Reasoning is plain text: any line of it begins a block, and so does each piece of a long one.
    for (const ReasoningParagraph& p : paragraphs) {
        if (p.position > tail.shownFrom && (tail.cuts.empty() || tail.cuts.back().position < p.position))
            tail.cuts.push_back(
                {p.position, tail.reasoningBytes - std::min(p.after, tail.reasoningBytes), -1, p.continuesLine});
    }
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
    StreamedTail& tail = replyTail.streamedTail;
    if (replyTail.shownReplyTail == 0 || tail.bodyStart < 0 || tail.cuts.empty() || !control) return false;
    const int64_t end = control->GetLastPosition();
    const auto shown = int64_t(replyTail.shownReplyTail);
    // Cut once it has grown by a quarter more, so a cut comes every so many pieces; a user who
    // scrolled up to read keeps the text far longer.
    const int64_t limit = followBottom ? shown + shown / 4 : 4 * shown;
    if (end - tail.shownFrom <= limit) return false;
    // While text still waits for its layout the cut waits for a later piece, within bounds: the
    // cut then takes most of that text away before it is ever laid out.
    auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control);
    const bool settled = !ctrl || (!ctrl->IsLayoutDeferred() && !control->GetBuffer().IsDirty());
    if (!settled && end - tail.shownFrom <= 2 * limit) {
        if (awaitsLayout) *awaitsLayout = true;
        return false;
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
    const ReplyCut at = *cut;
    tail.cuts.erase(tail.cuts.begin(), cut + 1);
    const int64_t from = tail.bodyStart;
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
    tail.bodyStart = from;
    tail.shownFrom = from + notice.written;
    // Cut within a long line, its rest no longer continues anything shown.
    if (at.continuesLine) {
        if (wxRichTextParagraph* first = control->GetBuffer().GetParagraphAtPosition(long(tail.shownFrom)))
            first->GetProperties().Remove(kContinuesLineProperty);
    }
    replyTail.wholeReplyLinks.push_back(notice.link);

    // The guard gives back the user's selection and view after the edit: they follow the text.
    if (!ctrl || !ctrl->guardOwnsFreeze) return true;
    const int64_t delta = from + notice.written - at.position;
    auto follow = [&](int64_t& p) { p = p >= at.position ? p + delta : std::min(p, from); };
    follow(ctrl->savedSelectionStart);
    follow(ctrl->savedSelectionEnd);
    const int topAfter = keepText ? ParagraphTop(*control, tail.shownFrom) : -1;
    if (topBefore >= 0 && topAfter >= 0 && ctrl->savedPixelsPerUnitY > 0)
        ctrl->savedViewStartY = std::max(0, ctrl->savedViewStartY + (topAfter - topBefore) / ctrl->savedPixelsPerUnitY);
    return true;
}
