// MarkdownRenderer: streaming, the provisional last line and the block and inline rules.
#include "ui/transcript/gui/markdown_renderer.h"

#include <wx/richtext/richtextctrl.h>

#include "app/base/text_convert.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/markdown_image_line.h"
#include "ui/transcript/markdown_text.h"
#include "ui/transcript/mono_face.h"

using namespace vt_markdown;

namespace {

std::string Repeat(std::string_view unit, size_t n)
{
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

}  // namespace

MarkdownRenderer::MarkdownRenderer(wxRichTextCtrl* control) : control_(control) {}

int MarkdownRenderer::ControlPointSize() const
{
    const int size = control_ ? control_->GetFont().GetPointSize() : 0;
    return size > 0 ? size : 14;
}

void MarkdownRenderer::WriteStyled(std::string_view text, const wxColour& colour, bool bold,
                                   bool italic, bool monospace, int sizeDelta)
{
    if (text.empty() || !control_) return;
    control_->SetInsertionPointEnd();
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontWeight(bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    const wxString face = monospace ? wxString(kTranscriptMonoFace) : control_->GetFont().GetFaceName();
    if (!face.empty()) attr.SetFontFaceName(face);
    attr.SetFontPointSize(ControlPointSize() + sizeDelta);
    control_->BeginStyle(attr);
    control_->WriteText(wxString(vt_utf::Utf8ToShownWide(std::string(text))));
    control_->EndStyle();
}

// --- Streaming ---

void MarkdownRenderer::ProcessDelta(std::string_view text, const wxColour& colour)
{
    if (text.empty() || !control_) return;
    const bool follow = !isFollowingBottom || isFollowingBottom();
    TranscriptUpdateGuard guard(control_, follow, !batchMode);
    const bool hasNewline = text.find('\n') != std::string_view::npos;
    if (!batchMode && partialLineStart_ >= 0 && !hasNewline &&
        partialLineLength_ == CompleteUtf8Prefix(pending_)) {
        // Fast path: extend the provisional line; an unfinished character waits for its rest.
        pending_ += text;
        const size_t shown = CompleteUtf8Prefix(pending_);
        if (shown > partialLineLength_) {
            WriteStyled(std::string_view(pending_).substr(partialLineLength_, shown - partialLineLength_),
                        inCodeBlock_ ? codeColour : colour, false, false, inCodeBlock_);
        }
        partialLineLength_ = shown;
        return;
    }
    RemovePartialLine();
    const size_t oldSize = pending_.size();
    pending_ += text;
    if (hasNewline) {
        size_t lineStart = 0;
        for (size_t nl = pending_.find('\n', oldSize); nl != std::string::npos;
             nl = pending_.find('\n', nl + 1)) {
            RenderCompleteLine(std::string_view(pending_).substr(lineStart, nl - lineStart), colour);
            lineStart = nl + 1;
        }
        pending_.erase(0, lineStart);
    }
    if (!batchMode && !pending_.empty()) RenderPartialLine(colour);
}

void MarkdownRenderer::RenderPartialLine(const wxColour& colour)
{
    control_->SetInsertionPointEnd();
    partialLineStart_ = control_->GetLastPosition();
    const size_t shown = CompleteUtf8Prefix(pending_);
    WriteStyled(std::string_view(pending_).substr(0, shown), inCodeBlock_ ? codeColour : colour,
                false, false, inCodeBlock_);
    partialLineLength_ = shown;
}

void MarkdownRenderer::RemovePartialLine()
{
    if (partialLineStart_ >= 0 && control_) {
        const long last = control_->GetLastPosition();
        if (partialLineStart_ < last) control_->Remove(partialLineStart_, last);
    }
    partialLineStart_ = -1;
    partialLineLength_ = 0;
}

void MarkdownRenderer::Flush(const wxColour& colour)
{
    if (pending_.empty() && !inCodeBlock_) return;
    const bool follow = !isFollowingBottom || isFollowingBottom();
    TranscriptUpdateGuard guard(control_, follow, !batchMode);
    RemovePartialLine();
    if (!pending_.empty()) {
        const std::string line = std::move(pending_);
        pending_.clear();
        RenderCompleteLine(line, colour);
    }
    FinalizeOpenCodeBlock(true);
}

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
    FinalizeOpenCodeBlock(false);
    pending_.clear();
    inCodeBlock_ = false;
    codeLanguage_.clear();
    codeFileName_.clear();
    partialLineLength_ = 0;
    partialLineStart_ = -1;
    codeAccumulator_.clear();
}

// --- Complete lines ---

void MarkdownRenderer::RenderCompleteLine(std::string_view line, const wxColour& colour)
{
    if (!control_) return;
    control_->SetInsertionPointEnd();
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
    if (writeImage && TryRenderImageLine(line)) return;
    if (IsHorizontalRule(line)) {
        RenderHorizontalRule();
        return;
    }
    if (int level = GetHeadingLevel(line); level > 0) {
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

bool MarkdownRenderer::TryRenderImageLine(std::string_view line)
{
    std::vector<markdown_image_line::ImageRef> images;
    if (!markdown_image_line::Parse(line, images)) return false;
    for (const auto& image : images) {
        control_->SetInsertionPointEnd();
        const bool remote = markdown_image_line::IsRemoteOrInline(image.target);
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
    WriteStyled(Repeat("\xE2\x94\x80", 20) + "\n", ruleColour, false, false, false);
}

void MarkdownRenderer::RenderHeading(std::string_view text, int level)
{
    static constexpr int kSizeDelta[] = {0, 6, 4, 2, 0, 0, 0};
    WriteStyled(std::string(text) + "\n", headingColour, true, false, false, kSizeDelta[level]);
}

void MarkdownRenderer::RenderBulletItem(std::string_view line, size_t indent, size_t textStart,
                                        const wxColour& colour)
{
    WriteStyled(std::string(ListLead(indent), ' ') + "\xE2\x80\xA2 ", colour, false, false, false);
    RenderInlineMarkdown(line.substr(textStart), colour);
    WriteStyled("\n", colour, false, false, false);
}

void MarkdownRenderer::RenderNumberedItem(std::string_view line, size_t indent, size_t textStart,
                                          const wxColour& colour)
{
    WriteStyled(std::string(ListLead(indent), ' ') + std::string(line.substr(indent, textStart - indent)),
                colour, false, false, false);
    RenderInlineMarkdown(line.substr(textStart), colour);
    WriteStyled("\n", colour, false, false, false);
}

void MarkdownRenderer::RenderInlineMarkdown(std::string_view text, const wxColour& colour)
{
    for (const InlineSpan& span : ScanInline(text)) {
        switch (span.style) {
        case SpanStyle::Plain:
            WriteStyled(span.text, colour, false, false, false);
            break;
        case SpanStyle::Code:
            WriteStyled(span.text, codeColour, false, false, true);
            break;
        case SpanStyle::Italic:
            WriteStyled(span.text, colour, false, true, false);
            break;
        case SpanStyle::Bold:
            WriteStyled(span.text, colour, true, false, false);
            break;
        case SpanStyle::BoldItalic:
            WriteStyled(span.text, colour, true, true, false);
            break;
        }
    }
}
