// MarkdownRenderer: streaming, the provisional last line and the block and inline rules.
#include "ui/transcript/gui/markdown_renderer.h"

#include <wx/richtext/richtextctrl.h>

#include "app/base/text_convert.h"
#include "app/base/utf8_scrub.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/markdown_image_line.h"
#include "ui/transcript/markdown_text.h"
#include "ui/transcript/mono_face.h"

using namespace vt_markdown;

namespace {

// Reserves the full size first, so appending never reallocates. With `n` zero or an empty `unit`
// the result is empty.
std::string Repeat(std::string_view unit, size_t n)
{
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

}  // namespace

MarkdownRenderer::MarkdownRenderer(wxRichTextCtrl* control) : control_(control) {}

// Falls back to 14 when there is no control or its font reports no positive point size, so the
// size deltas added in StyleOf start from a usable number.
int MarkdownRenderer::ControlPointSize() const
{
    const int size = control_ ? control_->GetFont().GetPointSize() : 0;
    return size > 0 ? size : 14;
}

const wxString& MarkdownRenderer::ControlFaceName()
{
    // A font converts its face's name on every call: a long line's runs would each pay for it.
    const wxFont& font = control_->GetFont();
    // The cached name is replaced only when the font differs from the one it was read from. The
    // reference returned is to that cache, so its text changes at the next call after a font
    // change. `control_` must not be null here; WriteStyled checks it before a style is built.
    if (!font.IsSameAs(faceFont_)) {
        faceFont_ = font;
        faceName_ = font.GetFaceName();
    }
    return faceName_;
}

wxRichTextAttr MarkdownRenderer::StyleOf(const wxColour& colour, bool bold, bool italic, bool monospace,
                                         int sizeDelta)
{
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontWeight(bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    const wxString& face = monospace ? monoFace_ : ControlFaceName();
    // An empty face name is left out of the attribute instead of being set as an empty face.
    if (!face.empty()) attr.SetFontFaceName(face);
    attr.SetFontPointSize(ControlPointSize() + sizeDelta);
    return attr;
}

void MarkdownRenderer::WriteStyled(std::string_view text, const wxColour& colour, bool bold,
                                   bool italic, bool monospace, int sizeDelta)
{
    if (text.empty() || !control_) return;
    WriteInStyle(text, StyleOf(colour, bold, italic, monospace, sizeDelta));
}

// The one way to the control for text that may need breaking. BreakLongLines also advances
// `paragraphBytes_`, so it has to run exactly once for each text written; running it twice would
// count the bytes twice and break later text too early.
void MarkdownRenderer::WriteInStyle(std::string_view text, const wxRichTextAttr& style)
{
    std::vector<LineBreak> breaks;
    const std::string written = BreakLongLines(text, breaks);
    WriteWithBreaks(*control_, wxString(vt_utf::Utf8ToShownWide(written)), style, breaks);
}

// `breaks` must hold one entry for each line break in `text`, in order, because they are matched
// to paragraphs from the end backwards. With breaks {ForSpace, Own}, the last paragraph loses its
// mark and the one before it is marked with a space.
void MarkdownRenderer::WriteWithBreaks(wxRichTextCtrl& control, const wxString& text, const wxRichTextAttr& style,
                                       const std::vector<LineBreak>& breaks)
{
    control.SetInsertionPointEnd();
    control.BeginStyle(style);
    // The toolkit's write of several paragraphs gives the one it writes into the properties of
    // the first one written: a mark it has is kept.
    wxRichTextObjectList& paragraphs = control.GetBuffer().GetChildren();
    // The last paragraph and its mark are read before the write, since the write may replace the
    // properties they are in.
    wxRichTextObject* into = paragraphs.IsEmpty() ? nullptr : paragraphs.GetLast()->GetData();
    const bool continues = into && into->GetProperties().HasProperty(kContinuesLineProperty);
    const wxString joiner = continues ? into->GetProperties().GetPropertyString(kContinuesLineProperty) : wxString();
    control.WriteText(text);
    control.EndStyle();
    if (continues && !into->GetProperties().HasProperty(kContinuesLineProperty))
        into->GetProperties().SetProperty(kContinuesLineProperty, joiner);
    // The text went at the end: the paragraph after its last break is the last one. A paragraph
    // after a break of the text's own never continues a line (the toolkit's write may have
    // copied the mark of the paragraph it wrote into).
    auto node = paragraphs.GetLast();
    for (auto it = breaks.rbegin(); it != breaks.rend() && node; ++it, node = node->GetPrevious()) {
        wxRichTextProperties& properties = node->GetData()->GetProperties();
        if (*it == LineBreak::Own) {
            properties.Remove(kContinuesLineProperty);
        } else {
            // The property's value is what joins the paragraph to the one before: a space where a
            // space was dropped, an empty string where a word was split. The empty string still
            // counts as a mark, because HasProperty tests for presence and not for content.
            properties.SetProperty(kContinuesLineProperty, *it == LineBreak::ForSpace ? wxString(" ") : wxString());
        }
    }
}

// Copies `text` with extra line breaks, carrying the paragraph's length over from earlier writes
// in `paragraphBytes_`. If the limit were 10 with 4 bytes already written, "abc defgh" would make
// 13: the search goes back from offset 6, finds the space at 3, writes "abc" and a break, and
// "defgh" starts a new paragraph with a count of 5.
std::string MarkdownRenderer::BreakLongLines(std::string_view text, std::vector<LineBreak>& breaks)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        while (paragraphBytes_ + (end - pos) > kLongLineBreakBytes) {
            // The last space that keeps the paragraph within the limit becomes the break; with
            // none, the break goes between two characters.
            const size_t limit = pos + (kLongLineBreakBytes - std::min(paragraphBytes_, kLongLineBreakBytes));
            // The search may run back past `pos` into text already copied, so a hit before `pos`
            // counts as no space at all.
            size_t cut = text.rfind(' ', limit);
            if (cut == std::string_view::npos || cut < pos) {
                // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to
                // the character's first byte. When the paragraph is already full the cut stays at
                // `pos`: nothing is copied, the break resets the count and the next round has the
                // whole limit to use.
                cut = limit;
                while (cut > pos && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            }
            out.append(text.substr(pos, cut - pos));
            out += '\n';
            const bool atSpace = cut < end && text[cut] == ' ';
            breaks.push_back(atSpace ? LineBreak::ForSpace : LineBreak::Inserted);
            // The space that became a break is skipped, while a cut between characters drops
            // nothing.
            pos = atSpace ? cut + 1 : cut;
            paragraphBytes_ = 0;
        }
        out.append(text.substr(pos, end - pos));
        paragraphBytes_ += end - pos;
        pos = end;
        if (nl != std::string_view::npos) {
            out += '\n';
            breaks.push_back(LineBreak::Own);
            paragraphBytes_ = 0;
            pos = nl + 1;
        }
    }
    return out;
}

// --- Streaming ---

void MarkdownRenderer::ProcessDelta(std::string_view text, const wxColour& colour)
{
    if (text.empty() || !control_) return;
    // Asked before anything is written, since new text moves the bottom. Without the hook the view
    // is taken to follow.
    const bool follow = !isFollowingBottom || isFollowingBottom();
    TranscriptUpdateGuard guard(control_, follow, !batchMode);
    const bool hasNewline = text.find('\n') != std::string_view::npos;
    // The fast path needs a provisional line that shows every complete character of `pending_`,
    // and no line break in the new text. The length limit is the one RenderLongLineHead uses, so
    // text that would yield a finished piece always takes the slow path.
    if (!batchMode && partialLineStart_ >= 0 && !hasNewline &&
        partialLineLength_ == vt_utf8::CompletePrefix(pending_) &&
        pending_.size() + text.size() <= kLongLineBreakBytes + 1) {
        // Fast path: extend the provisional line; an unfinished character waits for its rest.
        pending_ += text;
        // Only the newly completed characters are written. If `pending_` ends in the first two
        // bytes of a three-byte character, they stay hidden until the third arrives.
        const size_t shown = vt_utf8::CompletePrefix(pending_);
        if (shown > partialLineLength_) {
            WriteStyled(std::string_view(pending_).substr(partialLineLength_, shown - partialLineLength_),
                        inCodeBlock_ ? codeColour : colour, false, false, inCodeBlock_);
        }
        partialLineLength_ = shown;
        MarkLongLineTail();
        return;
    }
    // The provisional text must go before complete lines are written, or they would land after a
    // plain copy of themselves.
    RemovePartialLine();
    const size_t oldSize = pending_.size();
    pending_ += text;
    if (hasNewline) {
        size_t lineStart = 0;
        const size_t renderedBefore = renderedBytes_;
        // The search starts at the old size because `pending_` never keeps a line break between
        // calls. With "ab" pending and "c\nd\ne" arriving, the breaks are found at 3 and 5, the
        // lines are "abc" and "d", `lineStart` ends at 6 and "e" stays pending.
        for (size_t nl = pending_.find('\n', oldSize); nl != std::string::npos;
             nl = pending_.find('\n', nl + 1)) {
            const std::string_view line = std::string_view(pending_).substr(lineStart, nl - lineStart);
            RenderCompleteLine(line.substr(RenderLongLineHead(line, colour)), colour);
            lineStart = nl + 1;
            // Brought up to date after each line, because RenderLongLineHead adds its own progress
            // to this count when it records a block start in the next line.
            renderedBytes_ = renderedBefore + lineStart;
            if (!continuingLine_ && control_)
                lastBlockStart_ = {control_->GetLastPosition(), renderedBytes_,
                                   inCodeBlock_ ? int64_t(codeBlocks_.size()) : -1};
        }
        pending_.erase(0, lineStart);
    }
    // What is left has no line break yet but may already be too long for one paragraph. Its
    // finished pieces or code rows are written now and leave `pending_`, so only a short rest is
    // shown provisionally.
    const size_t head = inCodeBlock_ ? RenderLongCodeLineHead(pending_) : RenderLongLineHead(pending_, colour);
    pending_.erase(0, head);
    renderedBytes_ += head;
    // Outside code, RenderLongLineHead has already recorded its last piece; rows of code are
    // recorded here.
    if (head > 0 && inCodeBlock_ && control_)
        lastBlockStart_ = {control_->GetLastPosition(), renderedBytes_, int64_t(codeBlocks_.size())};
    // In batch mode the rest just waits in `pending_` for the next piece or for Flush.
    if (!batchMode && !pending_.empty()) RenderPartialLine(colour);
    MarkLongLineTail();
}

void MarkdownRenderer::MarkLongLineTail()
{
    if (auto* transcript = dynamic_cast<ChatDisplayCtrl*>(control_))
        transcript->tailContinuesLongLine = continuingLine_ && !inCodeBlock_ && partialLineStart_ >= 0;
}

void MarkdownRenderer::RenderPartialLine(const wxColour& colour)
{
    control_->SetInsertionPointEnd();
    partialLineStart_ = control_->GetLastPosition();
    // RemovePartialLine puts this count back, since the bytes written from here on are taken out
    // again with the provisional text.
    paragraphBytesAtPartial_ = paragraphBytes_;
    const size_t shown = vt_utf8::CompletePrefix(pending_);
    WriteStyled(std::string_view(pending_).substr(0, shown), inCodeBlock_ ? codeColour : colour,
                false, false, inCodeBlock_);
    partialLineLength_ = shown;
}

void MarkdownRenderer::RemovePartialLine()
{
    if (partialLineStart_ >= 0 && control_) {
        const long last = control_->GetLastPosition();
        // Start and end are equal when `pending_` held only part of a character and nothing was
        // shown; then there is nothing to remove.
        if (partialLineStart_ < last) control_->Remove(partialLineStart_, last);
        paragraphBytes_ = paragraphBytesAtPartial_;
    }
    partialLineStart_ = -1;
    partialLineLength_ = 0;
}

void MarkdownRenderer::Flush(const wxColour& colour)
{
    // An open code block still needs its bottom frame, even with no text pending.
    if (pending_.empty() && !inCodeBlock_) return;
    const bool follow = !isFollowingBottom || isFollowingBottom();
    TranscriptUpdateGuard guard(control_, follow, !batchMode);
    RemovePartialLine();
    if (!pending_.empty()) {
        // The text is moved to a local that outlives the views taken of it, and `pending_` is
        // cleared explicitly because a moved-from string has no guaranteed content.
        const std::string line = std::move(pending_);
        pending_.clear();
        RenderCompleteLine(std::string_view(line).substr(RenderLongLineHead(line, colour)), colour);
    }
    FinalizeOpenCodeBlock(true);
}

// `pending_` is left as it is. With the start back at -1 the next ProcessDelta cannot take the
// fast path, so it shows the whole unfinished line again at the new end.
void MarkdownRenderer::SetAsideProvisionalLine()
{
    if (partialLineStart_ < 0)
        return;
    const bool follow = !isFollowingBottom || isFollowingBottom();
    TranscriptUpdateGuard guard(control_, follow, !batchMode);
    RemovePartialLine();
}

void MarkdownRenderer::Reset()
{
    // Has to come first: the open block's state and accumulated code are cleared just below.
    FinalizeOpenCodeBlock(false);
    pending_.clear();
    inCodeBlock_ = false;
    codeLanguage_.clear();
    codeFileName_.clear();
    partialLineLength_ = 0;
    partialLineStart_ = -1;
    paragraphBytes_ = 0;
    continuingLine_ = false;
    continuingCodeLine_ = false;
    codeAccumulator_.clear();
    renderedBytes_ = 0;
    lastBlockStart_ = {};
}

// --- Complete lines ---

size_t MarkdownRenderer::RenderLongLineHead(std::string_view line, const wxColour& colour)
{
    // A fence line is never split, so RenderCompleteLine sees it whole. On the rest of a long line
    // fence marks are ordinary text, hence the check of `continuingLine_`.
    if (inCodeBlock_ || (!continuingLine_ && IsCodeFence(line))) return 0;
    size_t done = 0;
    // The extra byte leaves room for a skipped space: with two bytes more than the limit
    // remaining, a full piece and one space still leave a byte for the paragraph that follows.
    while (line.size() - done > kLongLineBreakBytes + 1) {
        const LongLinePiece piece = FirstLongLinePiece(line.substr(done));
        RenderCompleteLine(line.substr(done, piece.bytes), colour);
        // The break that ended the piece is the last one written: the paragraph after it continues
        // the line.
        if (control_ && !control_->GetBuffer().GetChildren().IsEmpty()) {
            control_->GetBuffer().GetChildren().GetLast()->GetData()->GetProperties().SetProperty(
                kContinuesLineProperty, piece.skipped > 0 ? wxString(" ") : wxString());
        }
        // Set again after every piece, because RenderCompleteLine clears it. The first piece is
        // thus tested for headings and lists, and later ones are written as inline text only.
        continuingLine_ = true;
        done += piece.bytes + piece.skipped;
        // The rest of the line may be all that a long reply keeps.
        if (control_) lastBlockStart_ = {control_->GetLastPosition(), renderedBytes_ + done, -1, true};
    }
    return done;
}

void MarkdownRenderer::RenderCompleteLine(std::string_view line, const wxColour& colour)
{
    if (!control_) return;
    control_->SetInsertionPointEnd();
    // The order of the tests matters. Both continuation flags come before the fence test, or the
    // rest of a long line that happens to begin like a fence would open or close a box.
    if (continuingCodeLine_) {
        // The rest of a long line of code, whatever it begins with.
        continuingCodeLine_ = false;
        RenderCodeBlockLine(line);
        return;
    }
    if (continuingLine_) {
        // The rest of a long line: its start decided what kind of line it is.
        continuingLine_ = false;
        RenderInlineMarkdown(line, colour);
        WriteStyled("\n", colour, false, false, false);
        return;
    }
    // Tested before the code branch, since inside a box this line is what closes it.
    if (IsCodeFence(line)) {
        if (inCodeBlock_) {
            FinalizeOpenCodeBlock(true);
        } else {
            OpenCodeBlock(line);
        }
        return;
    }
    if (inCodeBlock_) {
        RenderCodeBlockLine(line);
        return;
    }
    // Without the hook, an image line falls through and is rendered like other text.
    if (writeImage && TryRenderImageLine(line)) return;
    // Comes before the list tests, so a line that would pass both becomes a rule.
    if (IsHorizontalRule(line)) {
        RenderHorizontalRule();
        return;
    }
    if (int level = GetHeadingLevel(line); level > 0) {
        // Skips the heading marks and the one character after them: three characters at level 2.
        RenderHeading(line.substr(static_cast<size_t>(level) + 1), level);
        return;
    }
    ListItem item;
    if (IsBulletItem(line, item)) {
        RenderBulletItem(line, item.indent, item.textStart, colour);
        return;
    }
    if (IsNumberedItem(line, item)) {
        RenderNumberedItem(line, item.indent, item.textStart, colour);
        return;
    }
    RenderInlineMarkdown(line, colour);
    WriteStyled("\n", colour, false, false, false);
}

// Once the line parses as images it counts as handled, even if none could be shown. Each failed
// one leaves a muted note, such as "[image: a.png (file not found or not a supported image)]" when
// it has no alternative text.
bool MarkdownRenderer::TryRenderImageLine(std::string_view line)
{
    std::vector<markdown_image_line::ImageRef> images;
    if (!markdown_image_line::Parse(line, images)) return false;
    for (const auto& image : images) {
        control_->SetInsertionPointEnd();
        const bool remote = markdown_image_line::IsRemoteOrInline(image.target);
        // Remote and inline targets never reach the hook.
        if (!remote && writeImage(image.target)) continue;
        const std::string text = "[" + (image.alt.empty() ? std::string("image") : image.alt) + ": " +
                                 image.target + " (" +
                                 (remote ? "remote images are not loaded"
                                         : "file not found or not a supported image") +
                                 ")]\n";
        WriteStyled(text, mutedColour, false, true, false);
    }
    return true;
}

void MarkdownRenderer::RenderHorizontalRule()
{
    // The repeated character takes three bytes in UTF-8, so the rule adds 60 bytes to the
    // paragraph's count, not 20, before its line break resets it.
    WriteStyled(Repeat("\xE2\x94\x80", 20) + "\n", ruleColour, false, false, false);
}

void MarkdownRenderer::RenderHeading(std::string_view text, int level)
{
    // Indexed by level, which must be 0 to 6. On a 14 point font level 1 is written at 20 points,
    // while levels 4 to 6 keep the text size and stand out by weight and colour alone.
    static constexpr int kSizeDelta[] = {0, 6, 4, 2, 0, 0, 0};
    WriteStyled(std::string(text) + "\n", headingColour, true, false, false, kSizeDelta[level]);
}

void MarkdownRenderer::RenderBulletItem(std::string_view line, size_t indent, size_t textStart,
                                        const wxColour& colour)
{
    // The marker the reply used is replaced by one bullet character. Only the last write here has
    // a line break, so marker and text share a paragraph.
    WriteStyled(std::string(ListLead(indent), ' ') + "\xE2\x80\xA2 ", colour, false, false, false);
    RenderInlineMarkdown(line.substr(textStart), colour);
    WriteStyled("\n", colour, false, false, false);
}

void MarkdownRenderer::RenderNumberedItem(std::string_view line, size_t indent, size_t textStart,
                                          const wxColour& colour)
{
    // The number is kept as the reply wrote it: with `indent` 2 and `textStart` 6, the four
    // characters "12. " are copied.
    WriteStyled(std::string(ListLead(indent), ' ') + std::string(line.substr(indent, textStart - indent)),
                colour, false, false, false);
    RenderInlineMarkdown(line.substr(textStart), colour);
    WriteStyled("\n", colour, false, false, false);
}

wxRichTextAttr MarkdownRenderer::SpanStyleOf(SpanStyle style, const wxColour& colour)
{
    switch (style) {
    case SpanStyle::Code:
        return StyleOf(codeColour, false, false, true);
    case SpanStyle::Italic:
        return StyleOf(colour, false, true, false);
    case SpanStyle::Bold:
        return StyleOf(colour, true, false, false);
    case SpanStyle::BoldItalic:
        return StyleOf(colour, true, true, false);
    case SpanStyle::Plain:
        break;
    }
    return StyleOf(colour, false, false, false);
}

void MarkdownRenderer::RenderInlineMarkdown(std::string_view text, const wxColour& colour)
{
    const std::vector<InlineSpan> spans = ScanInline(text);
    // A single span gains nothing from a joint write. When WriteSpans declines it has written
    // nothing, so the loop below can write every span without doubling text.
    if (spans.size() > 1 && WriteSpans(spans, colour)) return;
    for (const InlineSpan& span : spans) {
        if (!span.text.empty() && control_) WriteInStyle(span.text, SpanStyleOf(span.style, colour));
    }
}

bool MarkdownRenderer::WriteSpans(const std::vector<InlineSpan>& spans, const wxColour& colour)
{
    auto* transcript = dynamic_cast<ChatDisplayCtrl*>(control_);
    if (!transcript) return false;
    // Written one by one, a span that would grow the paragraph past the limit is broken; one with
    // a break of its own starts a paragraph.
    size_t bytes = 0;
    for (const InlineSpan& span : spans) {
        if (span.text.empty() || span.text.find('\n') != std::string_view::npos) return false;
        bytes += span.text.size();
    }
    // This path does not go through BreakLongLines, so it may only be used when the whole line
    // fits in what is left of the paragraph.
    if (paragraphBytes_ + bytes > kLongLineBreakBytes) return false;
    std::vector<TranscriptPiece> runs;
    runs.reserve(spans.size());
    for (const InlineSpan& span : spans)
        runs.push_back({wxString(vt_utf::Utf8ToShownWide(std::string(span.text))), SpanStyleOf(span.style, colour)});
    control_->SetInsertionPointEnd();
    if (!transcript->AppendRuns(runs)) return false;
    // Counted by hand, and only after success: if AppendRuns declines, the span by span writes do
    // their own counting.
    paragraphBytes_ += bytes;
    return true;
}
