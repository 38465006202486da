// Writes a reply into the transcript control as Markdown while it streams: every complete line
// is rendered once and for good, the incomplete last line is shown provisionally as plain text,
// fenced code becomes a box of up to 72 columns (as many as the width holds) with a copy label,
// and its code is kept for copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/string.h>

#include "conversation/records/presented_file.h"
#include "ui/transcript/markdown_text.h"
#include "ui/transcript/mono_face.h"

class wxRichTextCtrl;
struct TranscriptPiece;

class MarkdownRenderer {
public:
    // The most bytes of one line shown as one paragraph; a longer line shows as several.
    static constexpr size_t kLongLineBreakBytes = vt_markdown::kLongLineBytes;

    // One copy label in the transcript.
    struct CopyLink {
        int64_t start = -1;
        int64_t end = -1;
        size_t index = 0;
        bool bracketed = false;
        bool copied = false;
    };

    // A place in the text rendered for good where a block begins (a paragraph start outside a
    // code box and not within a long line) or a row of a code box does, and the bytes of the reply
    // rendered before it.
    struct BlockStart {
        int64_t position = -1;
        size_t bytes = 0;
        // A row's box (the index of its code), -1 outside one: text cut there shows the box's top
        // again over the rows that stay.
        int64_t codeBox = -1;
        // A piece of a long line after its first.
        bool continuesLine = false;
    };

    // What a line break in written text stands for: one of the reply's own, or one put into a
    // long line in place of a space or between two characters.
    enum class LineBreak : char { Own, ForSpace, Inserted };
    // Writes `text` at the end of `control` in `style`, `breaks` saying what each of its line
    // breaks stands for: the paragraphs after them that continue a long line are marked with what
    // the copied text has in their place, and the one written into keeps its mark.
    static void WriteWithBreaks(wxRichTextCtrl& control, const wxString& text, const wxRichTextAttr& style,
                                const std::vector<LineBreak>& breaks);

    explicit MarkdownRenderer(wxRichTextCtrl* control);

    // Renders one streamed piece in `colour`.
    void ProcessDelta(std::string_view text, const wxColour& colour);
    // Renders the unfinished last line and closes an open code block with its bottom frame.
    void Flush(const wxColour& colour);
    // Forgets the current reply (an open block's code is still stored, without a frame).
    void Reset();
    // Takes the provisional last line out of the text so that other text can follow what is
    // rendered for good; the next piece shows it again. An open code block stays open.
    void SetAsideProvisionalLine();
    // At the start of a reply whose shown part begins within a block. Within a code box (`fence`,
    // the line that opened it, not empty): opens the box, its top shown as that line's would, and
    // its copy label copies `codeAbove` (the code not shown) before the rows that follow. Within a
    // long line (`continuesLine`): the first line is the rest of that line, whatever it begins with.
    void ResumeCutReply(std::string_view fence, std::shared_ptr<const std::string> codeAbove, bool continuesLine);

    // Code blocks and copy labels. The code of a box still open is what it has so far.
    std::string GetCodeBlock(size_t index) const;
    size_t GetCodeBlockCount() const { return codeBlocks_.size(); }
    void ClearCodeBlocks();
    int HitTestCopyLink(int64_t position) const;
    bool MarkCopyLinkCopied(size_t index);
    void ShiftCopyLinks(int64_t from, int64_t delta);
    // Every recorded position at or after `from` (copy labels, the provisional line, the last
    // block start) moves by `delta`: text was inserted or removed above them.
    void ShiftPositions(int64_t from, int64_t delta);
    void PruneCopyLinksFrom(int64_t position);
    // Text from..to is about to be removed: its copy labels go, with the code they copied, save
    // that of box `keptBox` (whose rows stay below it).
    void DropCopyLinksWithin(int64_t from, int64_t to, int64_t keptBox = -1);
    // The top of code box `index` (its frame, title and copy label) as written when it opened, to
    // be written again over its rows that stay when the text above them is cut; `labelStart` and
    // `labelEnd` get the copy label's span within the pieces. None when the box is not known.
    std::vector<TranscriptPiece> CodeBoxTopPieces(size_t index, int64_t& labelStart, int64_t& labelEnd);
    // The copy label of box `index` now stands at start..end.
    void AddCopyLink(size_t index, int64_t start, int64_t end);
    // The newest block start of the current reply ({-1, 0} when there is none yet), and where the
    // provisional last line begins (-1: none shown).
    BlockStart LastBlockStart() const { return lastBlockStart_; }
    int64_t ProvisionalLineStart() const { return partialLineStart_; }
    const std::vector<CopyLink>& GetCopyLinks() const { return copyLinks_; }
    bool HasCopyLinks() const { return !copyLinks_.empty(); }
    // The columns a code box opened now would take (as many as the transcript's width holds, at
    // most 72), and those of the last box opened.
    int FittingCodeBoxColumns() const;
    int LastCodeBoxColumns() const { return boxColumns_; }

    // Theme colours, set by the transcript controller.
    wxColour codeColour{232, 184, 77};
    wxColour headingColour{232, 232, 232};
    wxColour mutedColour{120, 120, 120};
    wxColour ruleColour{80, 80, 80};
    bool actionColourValid = false;
    wxColour actionColour;

    // Set by the controller for the outermost replay batch: no provisional line, no guard.
    bool batchMode = false;

    // Hooks filled by the controller.
    std::function<void(const PresentedFile&)> presentFile;
    std::function<bool()> isFollowingBottom;
    std::function<bool(const std::string&)> writeImage;

private:
    void RenderCompleteLine(std::string_view line, const wxColour& colour);
    // A line longer than kLongLineBreakBytes (outside code) is rendered for good in pieces of
    // at most that many bytes as it arrives, each its own paragraph broken at a space, so that
    // neither streaming it nor its end lays out or rewrites more than a piece. Renders the
    // leading pieces of `line` that leave more than a piece after them; the bytes it rendered.
    size_t RenderLongLineHead(std::string_view line, const wxColour& colour);
    void RenderPartialLine(const wxColour& colour);
    // Tells the transcript whether its last paragraph is the provisional rest of a long line.
    void MarkLongLineTail();
    void RemovePartialLine();
    bool TryRenderImageLine(std::string_view line);
    void RenderHorizontalRule();
    void RenderHeading(std::string_view text, int level);
    void RenderBulletItem(std::string_view line, size_t indent, size_t markerEnd,
                          const wxColour& colour);
    void RenderNumberedItem(std::string_view line, size_t indent, size_t markerEnd,
                            const wxColour& colour);
    void RenderInlineMarkdown(std::string_view text, const wxColour& colour);
    void WriteStyled(std::string_view text, const wxColour& colour, bool bold, bool italic,
                     bool monospace, int sizeDelta = 0);
    void WriteInStyle(std::string_view text, const wxRichTextAttr& style);
    // The style WriteStyled writes in, and that of a span of inline Markdown.
    wxRichTextAttr StyleOf(const wxColour& colour, bool bold, bool italic, bool monospace, int sizeDelta = 0);
    wxRichTextAttr SpanStyleOf(vt_markdown::SpanStyle style, const wxColour& colour);
    // Writes the spans of a line at the end as one write, where no span holds or needs a line
    // break: the many short runs of a long line each cost a write otherwise. False (nothing
    // written) where they are written one by one instead.
    bool WriteSpans(const std::vector<vt_markdown::InlineSpan>& spans, const wxColour& colour);
    // `text` as written: a paragraph that would grow past kLongLineBreakBytes is broken, at its
    // last space within the limit (the space becomes the break) or else between two characters,
    // so that no paragraph the toolkit lays out again while a long line streams grows without
    // bound. `breaks` gets what each line break of the result stands for.
    std::string BreakLongLines(std::string_view text, std::vector<LineBreak>& breaks);

    // The top of a code box: what it shows and whether its label is bracketed; the code above the
    // rows written when the box was resumed.
    struct CodeBoxTop {
        std::string title;
        int columns = vt_markdown::kCodeBoxColumns;
        bool bracketed = false;
        std::shared_ptr<const std::string> codeAbove;
    };
    // The texts of a box's top in their styles; the copy label is the one at `label`.
    struct StyledText {
        std::string text;
        wxRichTextAttr style;
    };
    std::vector<StyledText> CodeBoxTopTexts(const CodeBoxTop& top, size_t& label);
    void OpenCodeBlock(std::string_view fenceLine);
    void RenderCodeBlockLine(std::string_view line);
    void WriteCodeRow(std::string_view row);
    // A line of code longer than kLongLineBreakBytes is rendered for good a row at a time as it
    // arrives, so that it is never one huge provisional paragraph and a long reply can be cut
    // between its rows: renders the leading rows of `line` that no byte to come can change; the
    // bytes it rendered.
    size_t RenderLongCodeLineHead(std::string_view line);
    void FinalizeOpenCodeBlock(bool withClosingFrame);
    bool RewriteCopyLinkLabel(CopyLink& link, bool copied);
    int ControlPointSize() const;
    // The face of the control's font, asked again only when the font changed.
    const wxString& ControlFaceName();

    wxRichTextCtrl* control_;
    // The width of a frame cell of a code box, measured again only for another point size (each
    // measurement makes a font and shapes text).
    mutable int cellPointSize_ = 0;
    mutable double cellWidth_ = 0;
    // Received but not yet rendered for good: the incomplete last line.
    std::string pending_;
    // Bytes of pending_ already scanned for a line break.
    size_t pendingScanned_ = 0;
    bool inCodeBlock_ = false;
    int boxColumns_ = vt_markdown::kCodeBoxColumns;
    std::string codeLanguage_;
    std::string codeFileName_;
    int64_t partialLineStart_ = -1;
    // Bytes of pending_ the provisional line shows.
    size_t partialLineLength_ = 0;
    // Bytes written since the last line break, and that count where the provisional line began.
    size_t paragraphBytes_ = 0;
    size_t paragraphBytesAtPartial_ = 0;
    // The next complete line is the rest of a long line whose head was rendered (of a line of
    // code: its rows).
    bool continuingLine_ = false;
    bool continuingCodeLine_ = false;
    // Bytes of the current reply rendered for good, and the newest block start among them.
    size_t renderedBytes_ = 0;
    BlockStart lastBlockStart_;
    std::vector<std::string> codeBlocks_;
    // The top of every box opened, by the index of its code (the open box's is the last).
    std::vector<CodeBoxTop> codeBoxTops_;
    std::vector<CopyLink> copyLinks_;
    std::string codeAccumulator_;
    wxFont faceFont_;
    wxString faceName_;
    const wxString monoFace_ = kTranscriptMonoFace;
};
