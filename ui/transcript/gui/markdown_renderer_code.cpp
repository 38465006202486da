// MarkdownRenderer: fenced code boxes, the code store and the copy labels.
#include <algorithm>
#include <utility>

#include <wx/richtext/richtextctrl.h>

#include "app/base/text_convert.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "ui/transcript/markdown_text.h"
#include "ui/transcript/mono_face.h"

using namespace vt_markdown;

namespace {

// Within each pair both labels have the same length, 10 characters with brackets and 6 without, so
// RewriteCopyLinkLabel can swap one for the other without moving the frame's right edge or any
// position after it. A new wording has to keep that.
constexpr const char* kCopyBracketed = "[  Copy  ]";
constexpr const char* kCopiedBracketed = "[ Copied ]";
constexpr const char* kCopyPlain = "Copy  ";
constexpr const char* kCopiedPlain = "Copied";

// The two corners count as columns: for 10 columns the line gets 8 strokes between them and fills
// 10 cells. Each stroke is three bytes of UTF-8, so the byte length says nothing of the width.
std::string FrameLine(const char* left, const char* right, int columns)
{
    std::string out = left;
    for (int i = 0; i < columns - 2; ++i) out += "\xE2\x94\x80";
    out += right;
    out += "\n";
    return out;
}

}  // namespace

int MarkdownRenderer::FittingCodeBoxColumns() const
{
    if (!control_)
        return kCodeBoxColumns;
    const int pointSize = ControlPointSize();
    // The cell is measured again when the point size changes. Twenty strokes are measured together
    // so that a fractional width survives: 165 pixels give a cell of 8.25, where one stroke alone
    // would give a whole number.
    if (pointSize != cellPointSize_) {
        const wxFont font(wxFontInfo(pointSize).Family(wxFONTFAMILY_TELETYPE).FaceName(kTranscriptMonoFace));
        int width = 0, height = 0;
        const wxString sample(wxUniChar(0x2500), 20);
        control_->GetTextExtent(sample, &width, &height, nullptr, nullptr, &font);
        cellPointSize_ = pointSize;
        cellWidth_ = width / 20.0;
    }
    // The buffer's margins and a cell on each side stay free, so a frame line never wraps.
    const int margins = control_->GetBuffer().GetLeftMargin() + control_->GetBuffer().GetRightMargin();
    const double cell = cellWidth_;
    return CodeBoxColumnsFor(control_->GetClientSize().x - margins - static_cast<int>(2 * cell), cell);
}

// The five runs are the top frame, the title row up to the label, the label, the title row's right
// edge and the dividing line. `label` receives the index of the label's run, which callers need to
// find its positions. OpenCodeBlock and CodeBoxTopPieces both build from here, so a box looks the
// same either way.
std::vector<MarkdownRenderer::StyledText> MarkdownRenderer::CodeBoxTopTexts(const CodeBoxTop& top, size_t& label)
{
    const wxRichTextAttr frame = StyleOf(mutedColour, false, false, true);
    std::vector<StyledText> out;
    out.push_back({FrameLine("\xE2\x95\xAD", "\xE2\x95\xAE", top.columns), frame});
    out.push_back({"\xE2\x94\x82 </> " + top.title +
                       std::string(CodeTitlePadding(top.title, top.bracketed, top.columns), ' '),
                   frame});
    label = out.size();
    out.push_back({top.bracketed ? kCopyBracketed : kCopyPlain,
                   StyleOf(top.bracketed ? actionColour : mutedColour, top.bracketed, false, true)});
    out.push_back({" \xE2\x94\x82\n", frame});
    out.push_back({FrameLine("\xE2\x94\x9C", "\xE2\x94\xA4", top.columns), frame});
    return out;
}

void MarkdownRenderer::OpenCodeBlock(std::string_view fenceLine)
{
    inCodeBlock_ = true;
    // The width is fixed for the whole box here: rows and the closing frame use boxColumns_ and so
    // line up with the top, even if the window is resized while the code is still arriving.
    boxColumns_ = FittingCodeBoxColumns();
    codeAccumulator_.clear();
    FenceInfo info = FenceInfoOfLine(fenceLine);
    codeLanguage_ = std::move(info.language);
    codeFileName_ = std::move(info.fileName);
    // The box's index is that of the code it stores when it closes.
    codeBoxTops_.resize(codeBlocks_.size());
    // The entry has to exist before the loop below, as AddCopyLink reads from it whether the label
    // is bracketed.
    codeBoxTops_.push_back({LanguageDisplayName(codeLanguage_), boxColumns_, actionColourValid, nullptr});

    size_t label = 0;
    const std::vector<StyledText> top = CodeBoxTopTexts(codeBoxTops_.back(), label);
    for (size_t i = 0; i < top.size(); ++i) {
        // Positions are taken from the control around the write, since the link needs the
        // characters the control holds and not the bytes of the text.
        const int64_t start = control_->GetLastPosition();
        WriteInStyle(top[i].text, top[i].style);
        if (i == label) AddCopyLink(codeBlocks_.size(), start, control_->GetLastPosition());
    }
}

void MarkdownRenderer::ResumeCutReply(std::string_view fence, std::shared_ptr<const std::string> codeAbove,
                                      bool continuesLine)
{
    if (!control_) return;
    // Without a fence the cut fell outside a code box, and all there is to carry over is whether
    // the first text goes on with a line already begun.
    if (fence.empty()) {
        continuingLine_ = continuingLine_ || continuesLine;
        return;
    }
    const bool follow = !isFollowingBottom || isFollowingBottom();
    TranscriptUpdateGuard guard(control_, follow, !batchMode);
    RemovePartialLine();
    OpenCodeBlock(fence);
    // Cut within a long line of code, the first line is the rest of that line.
    continuingCodeLine_ = codeAbove && !codeAbove->empty() && codeAbove->back() != '\n';
    // This comes after OpenCodeBlock, which adds the entry with no code above, and after the test
    // of the last character, since the move empties the pointer.
    codeBoxTops_.back().codeAbove = std::move(codeAbove);
}

// The label's range is counted from the start of the first piece, so the caller adds the position
// at which it inserts them. An unknown index gives no pieces and the range 0 to 0.
std::vector<TranscriptPiece> MarkdownRenderer::CodeBoxTopPieces(size_t index, int64_t& labelStart, int64_t& labelEnd)
{
    std::vector<TranscriptPiece> out;
    labelStart = labelEnd = 0;
    if (index >= codeBoxTops_.size()) return out;
    size_t label = 0;
    int64_t at = 0;
    for (StyledText& text : CodeBoxTopTexts(codeBoxTops_[index], label)) {
        out.push_back({wxString(vt_utf::Utf8ToShownWide(text.text)), std::move(text.style)});
        // The length is taken after the conversion to wide text: a frame stroke is three bytes but
        // one position in the control.
        const auto length = int64_t(out.back().text.length());
        if (out.size() == label + 1) {
            labelStart = at;
            labelEnd = at + length;
        }
        at += length;
    }
    return out;
}

void MarkdownRenderer::AddCopyLink(size_t index, int64_t start, int64_t end)
{
    CopyLink link;
    link.start = start;
    link.end = end;
    link.index = index;
    link.bracketed = index < codeBoxTops_.size() && codeBoxTops_[index].bracketed;
    copyLinks_.push_back(link);
}

void MarkdownRenderer::RenderCodeBlockLine(std::string_view line)
{
    // The line is stored whole and only its display is split into rows, so copied code has no
    // breaks from wrapping.
    codeAccumulator_ += line;
    codeAccumulator_ += '\n';
    // Four columns go to the frame: an edge and a space on each side. A box of 80 columns holds
    // rows of 76.
    std::vector<std::string_view> rows = SplitCodeRow(line, static_cast<size_t>(boxColumns_ - 4));
    // An empty line still needs a row, or the box would lose its blank lines.
    if (rows.empty()) rows.emplace_back();
    for (std::string_view row : rows) WriteCodeRow(row);
}

void MarkdownRenderer::WriteCodeRow(std::string_view row)
{
    const size_t rowWidth = static_cast<size_t>(boxColumns_ - 4);
    const size_t used = CountCodePoints(row);
    // The padding brings the right edge into its column: with 76 columns for code, a row of 70
    // code points gets 6 spaces. A row as wide or wider gets none, which also keeps the unsigned
    // subtraction from wrapping.
    const size_t pad = used < rowWidth ? rowWidth - used : 0;
    const std::string left = "\xE2\x94\x82 ";
    const std::string right = std::string(pad, ' ') + " \xE2\x94\x82";
    // Where the transcript can, the row is one run that draws its frame and its code each in its
    // colour: three runs hold three copies of a style.
    if (auto* transcript = dynamic_cast<ChatDisplayCtrl*>(control_); transcript && transcript->codeRowRuns) {
        const wxString code(vt_utf::Utf8ToShownWide(std::string(row)));
        const wxString frameLeft(vt_utf::Utf8ToShownWide(left));
        control_->SetInsertionPointEnd();
        control_->BeginStyle(StyleOf(mutedColour, false, false, true));
        const bool written =
            transcript->AppendCodeRow(frameLeft + code + wxString(vt_utf::Utf8ToShownWide(right)), long(frameLeft.length()),
                                      long(frameLeft.length() + code.length()), codeColour);
        // The style is ended before the result is looked at, so BeginStyle is matched on both
        // paths. If the row was not written, the three runs below write it.
        control_->EndStyle();
        if (written) {
            // This row did not go through WriteStyled, so its bytes are added to the paragraph's
            // count here. They are bytes of UTF-8, not characters.
            paragraphBytes_ += left.size() + row.size() + right.size();
            WriteStyled("\n", mutedColour, false, false, true);
            return;
        }
    }
    WriteStyled(left, mutedColour, false, false, true);
    WriteStyled(row, codeColour, false, false, true);
    WriteStyled(right + "\n", mutedColour, false, false, true);
}

// Writes the rows of an unfinished long line that can no longer change and returns how many bytes
// they took; the caller must hand over only the rest next time. It returns 0 outside a box, for a
// line not yet long enough, and for a closing fence. Once a line is being continued, the fence
// test is skipped, as its remainder may start with anything.
size_t MarkdownRenderer::RenderLongCodeLineHead(std::string_view line)
{
    if (!inCodeBlock_ || line.size() <= kLongLineBreakBytes + 1 || (!continuingCodeLine_ && IsCodeFence(line))) return 0;
    // A row is cut where its first `width` bytes and the one after them say: with more than that
    // after its start, no later byte changes it, nor the rows before it.
    const size_t width = static_cast<size_t>(boxColumns_ - 4);
    size_t done = 0;
    for (std::string_view row : SplitCodeRow(line, width)) {
        // With rows of 76 bytes and 200 bytes of line, two rows are written and 152 is returned:
        // the last 48 bytes may still grow and wait.
        if (line.size() - done <= width + 1) break;
        WriteCodeRow(row);
        done += row.size();
    }
    // No line break is stored, because the line goes on. RenderCodeBlockLine adds it with the
    // line's end.
    codeAccumulator_ += line.substr(0, done);
    continuingCodeLine_ = continuingCodeLine_ || done > 0;
    return done;
}

void MarkdownRenderer::FinalizeOpenCodeBlock(bool withClosingFrame)
{
    if (!inCodeBlock_) return;
    // Each stored line ends with a break, and the last one is dropped: "a\nb\n" is kept as "a\nb".
    if (!codeAccumulator_.empty() && codeAccumulator_.back() == '\n') codeAccumulator_.pop_back();
    // The code lands at the index OpenCodeBlock used for the box's top and its copy link. The push
    // must happen even for an empty box, or later boxes would be paired with the wrong code.
    codeBlocks_.push_back(std::move(codeAccumulator_));
    codeAccumulator_.clear();
    if (withClosingFrame) {
        WriteStyled(FrameLine("\xE2\x95\xB0", "\xE2\x95\xAF", boxColumns_), mutedColour, false, false, true);
    }
    inCodeBlock_ = false;
    continuingCodeLine_ = false;
    codeLanguage_.clear();
    codeFileName_.clear();
}

// A box still open can be asked for too, under the index its code will get on closing. Code from
// before a cut is put in front: "a\n" above and "b" here give "a\nb", and with nothing here yet
// the result is "a". An unknown index gives an empty string.
std::string MarkdownRenderer::GetCodeBlock(size_t index) const
{
    const bool open = inCodeBlock_ && index == codeBlocks_.size();
    if (index >= codeBlocks_.size() && !open) return {};
    std::string_view rows = open ? std::string_view(codeAccumulator_) : std::string_view(codeBlocks_[index]);
    if (open && rows.ends_with('\n')) rows.remove_suffix(1);
    const std::string* above = index < codeBoxTops_.size() ? codeBoxTops_[index].codeAbove.get() : nullptr;
    if (!above || above->empty()) return std::string(rows);
    // With no rows after it, the code above drops the line break it ends with, as a whole box does.
    std::string code = rows.empty() ? above->substr(0, above->size() - (above->ends_with('\n') ? 1 : 0)) : *above;
    code += rows;
    return code;
}

void MarkdownRenderer::ClearCodeBlocks()
{
    codeBlocks_.clear();
    codeBoxTops_.clear();
    copyLinks_.clear();
}

int MarkdownRenderer::HitTestCopyLink(int64_t position) const
{
    for (const CopyLink& link : copyLinks_) {
        // The end is exclusive: a label from 40 to 50 is hit at 40 and at 49, but not at 50.
        if (link.start <= position && position < link.end) return static_cast<int>(link.index);
    }
    return -1;
}

// To be called when text before a link grows or shrinks. With 5 characters inserted at 30, a label
// from 40 to 50 moves to 45 to 55; one that ends before 30 stays.
void MarkdownRenderer::ShiftCopyLinks(int64_t from, int64_t delta)
{
    if (delta == 0) return;
    for (CopyLink& link : copyLinks_) {
        if (link.start >= from) link.start += delta;
        if (link.end >= from) link.end += delta;
    }
}

void MarkdownRenderer::ShiftPositions(int64_t from, int64_t delta)
{
    ShiftCopyLinks(from, delta);
    if (partialLineStart_ >= from) partialLineStart_ += delta;
    if (lastBlockStart_.position >= from) lastBlockStart_.position += delta;
}

// Only links lying wholly in the range are dropped. For `keptBox` the link goes but the code
// stays; for the others the code goes as well.
void MarkdownRenderer::DropCopyLinksWithin(int64_t from, int64_t to, int64_t keptBox)
{
    std::erase_if(copyLinks_, [&](const CopyLink& link) {
        if (link.start < from || link.end > to) return false;
        // Its code can no longer be asked for: the indexes of the others stay.
        if (int64_t(link.index) == keptBox) return true;
        // The swap gives the memory back, which clear() need not do, and leaves an empty entry in
        // place.
        if (link.index < codeBlocks_.size()) std::string().swap(codeBlocks_[link.index]);
        if (link.index < codeBoxTops_.size()) codeBoxTops_[link.index].codeAbove.reset();
        return true;
    });
}

// Unlike DropCopyLinksWithin, this leaves the stored code alone, so GetCodeBlock still answers for
// these boxes.
void MarkdownRenderer::PruneCopyLinksFrom(int64_t position)
{
    std::erase_if(copyLinks_, [position](const CopyLink& link) { return link.start >= position; });
}

bool MarkdownRenderer::RewriteCopyLinkLabel(CopyLink& link, bool copied)
{
    if (!control_ || link.start < 0 || link.end <= link.start || link.end > control_->GetLastPosition()) {
        return false;
    }
    const wxString current = control_->GetRange(link.start, link.end);
    const wxString copyForm = link.bracketed ? kCopyBracketed : kCopyPlain;
    const wxString copiedForm = link.bracketed ? kCopiedBracketed : kCopiedPlain;
    // The text is compared before anything is removed: if the link's range no longer covers one of
    // its two labels, the transcript is left untouched and the caller gets false.
    if (current != copyForm && current != copiedForm) return false;
    const wxString& wanted = copied ? copiedForm : copyForm;
    if (current != wanted) {
        control_->Remove(link.start, link.end);
        control_->SetInsertionPoint(link.start);
        wxRichTextAttr attr;
        attr.SetTextColour(link.bracketed ? actionColour : mutedColour);
        attr.SetFontWeight(link.bracketed ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        attr.SetFontFaceName(kTranscriptMonoFace);
        attr.SetFontPointSize(ControlPointSize());
        control_->BeginStyle(attr);
        control_->WriteText(wanted);
        control_->EndStyle();
        link.end = link.start + static_cast<int64_t>(wanted.length());
    }
    link.copied = copied;
    return true;
}

// Shows one box as copied at a time: labels marked earlier go back first. Only the chosen label
// decides the result.
bool MarkdownRenderer::MarkCopyLinkCopied(size_t index)
{
    if (!control_) return false;
    auto chosen = std::find_if(copyLinks_.begin(), copyLinks_.end(),
                               [index](const CopyLink& link) { return link.index == index; });
    if (chosen == copyLinks_.end()) return false;
    // Rewriting a label moves the insertion point, so it is noted here and put back afterwards,
    // held within the text's end.
    const long insertion = control_->GetInsertionPoint();
    // Nothing may return between here and Thaw, or the control would stay frozen.
    control_->Freeze();
    for (auto it = copyLinks_.begin(); it != copyLinks_.end(); ++it) {
        if (it != chosen && it->copied) RewriteCopyLinkLabel(*it, false);
    }
    const bool ok = RewriteCopyLinkLabel(*chosen, true);
    const long last = control_->GetLastPosition();
    control_->SetInsertionPoint(insertion < 0 || insertion > last ? last : insertion);
    control_->Thaw();
    return ok;
}
