// ChatDisplay: file cards. A file handed to the user is boxed with its name, kind and size, and
// offers [Open], [Save As...] and [Open Folder]; an inline file is first saved into the chat's
// folder so it can be opened and found later.
#include <wx/filedlg.h>
#include <wx/richtext/richtextctrl.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/base/gui/os_services.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "ui/transcript/file_card.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/mono_face.h"

namespace {

// Draws each presented file as a boxed card of monospace text in the rich text control and records
// where its action labels lie, so a click position can be turned back into a file and an action.
// PresentFile saves inline content, lays out and writes the card, then registers its chips; the
// index from HitTestFileChip is what HandleFileChipClick takes. FileCardState holds the chips, the
// save context and the card widths. Chips are plain buffer positions, so text edits must be
// matched by Shift, DropWithin or DropFrom. Methods that read or change this state call
// FinishPendingReplay first.
void Write(wxRichTextCtrl* control, const wxString& text, const wxRichTextAttr& attr)
{
    control->BeginStyle(attr);
    control->WriteText(text);
    control->EndStyle();
}

}  // namespace

void ChatDisplay::SetFilePersistenceContext(const std::string& folder, uint64_t messageIndex)
{
    FinishPendingReplay();
    fileCards.SetPersistence(folder, messageIndex);
}

void ChatDisplay::ClearFilePersistenceContext()
{
    FinishPendingReplay();
    fileCards.ClearPersistence();
}

void ChatDisplay::PresentFile(const PresentedFile& file)
{
    FinishPendingReplay();
    if (!control)
        return;
    // SaveInlineFile may fill in disk_path, and the chips below store this copy, so a later Open
    // or Open Folder click sees the saved path.
    PresentedFile copy = file;
    fileCards.SaveInlineFile(copy);
    // As wide as the transcript allows: a card wider than its line would wrap and fall apart.
    const size_t fit = FittingFileCardColumns();
    const file_card::Layout card = file_card::MakeLayout(copy, fit);
    // The 4 counts the border and space on both sides, the same two characters per side that the
    // row lambda splits off.
    fileCards.NoteCardDrawn(card.naturalWidth + 4, fit);
    const int pointSize = ControlPointSize(14);
    const wxRichTextAttr monoText = MakeMonoAttr(textColour, pointSize, false);
    wxRichTextAttr rowText = monoText;
    rowText.SetParagraphStyleName("vt-card-row");

    // Splits a finished line into border, inner text and border, so that only the inner part
    // carries the "vt-card-row" style name. A 9-character line is written as 2 + 5 + 2; below four
    // characters the middle is empty, which keeps the unsigned n - 4 from wrapping.
    auto row = [&](const wxString& line, bool lineBreak) {
        const size_t n = line.length();
        Write(control, line.Left(2), monoText);
        Write(control, line.Mid(2, n >= 4 ? n - 4 : 0), rowText);
        Write(control, line.Right(2) + (lineBreak ? "\n" : ""), monoText);
    };
    row(card.top, true);
    for (const wxString& name : card.names)
        row(name, true);
    if (!card.actions.empty()) {
        row(card.blank, true);
        const wxRichTextAttr actionText = MakeMonoAttr(actionColour, pointSize, true);
        for (size_t r = 0; r < card.actionRows.size(); ++r) {
            Write(control, wxString(L"\u2502 "), monoText);
            // Read after the left border is written, because action offsets count from the first
            // character of the row text. With base 120, offset 8 and a 6-character label, the chip
            // covers 128 up to but not including 134.
            const int64_t base = control->GetInsertionPoint();
            Write(control, card.actionRows[r], actionText);
            Write(control, wxString(L" \u2502\n"), monoText);
            for (const file_card::CardAction& action : card.actions) {
                if (action.row != r)
                    continue;
                const int64_t start = base + int64_t(action.offset);
                // The cast keeps the layout's action number as it is, so that numbering has to
                // agree with FileAction.
                fileCards.AddChip(
                    {start, start + int64_t(action.label.length()), copy, static_cast<FileAction>(action.action)});
            }
        }
    }
    // No line break follows the bottom border; the insertion point stays at its end.
    row(card.bottom, false);
}

// Gives the widest card, in columns, that fits on one line now. Without a control or a client
// width there is nothing to measure, and SIZE_MAX means no limit.
size_t ChatDisplay::FittingFileCardColumns() const
{
    if (!control || control->GetClientSize().x <= 0)
        return SIZE_MAX;
    // Must be the size and face the card is drawn with in PresentFile, or the column count would
    // belong to another font.
    const wxFont font(wxFontInfo(ControlPointSize(14)).Family(wxFONTFAMILY_TELETYPE).FaceName(kTranscriptMonoFace));
    int width = 0;
    int height = 0;
    // Twenty glyphs are measured to get a fractional cell width: 163 pixels give 8.15, where a
    // single glyph would give a whole number and the error would grow along the line.
    const wxString sample(wxUniChar(0x2500), 20);
    control->GetTextExtent(sample, &width, &height, nullptr, nullptr, &font);
    // The buffer's margins and a cell on each side stay free, as for code boxes.
    const int margins = control->GetBuffer().GetLeftMargin() + control->GetBuffer().GetRightMargin();
    const double cell = width / 20.0;
    return file_card::ColumnsFor(control->GetClientSize().x - margins - static_cast<int>(2 * cell), cell);
}

bool ChatDisplay::FileCardsNeedRefit() const
{
    FinishPendingReplay();
    // Asking for a drawn card first avoids measuring text when the transcript has none.
    return fileCards.AnyCardDrawn() && fileCards.NeedsRefitAt(FittingFileCardColumns());
}

int ChatDisplay::HitTestFileChip(int64_t position) const
{
    FinishPendingReplay();
    return fileCards.HitTestChip(position);
}

void ChatDisplay::HandleFileChipClick(size_t index)
{
    FinishPendingReplay();
    // A copy: the dialogs below run an event loop that may change the region list.
    const std::optional<FileChipRegion> chip = fileCards.Chip(index);
    if (!chip)
        return;
    const FileChipRegion& region = *chip;
    const PresentedFile& file = region.file;
    switch (region.action) {
    case FileAction::Open:
        // A refused type ends with a message and nothing is launched; the folder action stays
        // usable.
        if (!ChipOpenAllowed(file)) {
            VtShowMessageBox("Vantorell doesn't open this type of file directly. Use [Open Folder] and open it "
                             "from the file manager if you trust it.",
                             "Open File", wxOK | wxICON_INFORMATION, control);
            return;
        }
        VtLaunchPathInOS(control, file.disk_path, "Unable to open the file with the default application.",
                         "Open File");
        return;
    case FileAction::OpenFolder:
        if (!file.disk_path.empty()) {
            const std::string parent = vt_path::ParentDir(file.disk_path);
            // An empty parent means the path names no directory, so the current one is opened.
            const std::string folder = parent.empty() ? std::string(".") : parent;
            VtLaunchPathInOS(control, folder, VtNoFileManagerText(folder), "Open Folder");
        }
        return;
    case FileAction::SaveAs: {
        VtFileDialogRequest request;
        request.parent = control;
        request.title = "Save file";
        request.defaultName = wxString::FromUTF8(path_safety::SanitizeFilename(GetBestFileName(file), "file.txt"));
        request.wildcard = "All files (*.*)|*.*";
        request.save = true;
        const std::vector<wxString> chosen = VtShowFileDialog(request);
        if (chosen.empty())
            return;
        if (!file_card::SaveCopyAs(file, chosen.front().utf8_string()))
            VtShowMessageBox("Could not write:\n" + chosen.front(), "Save file", wxOK | wxICON_ERROR, control);
        return;
    }
    }
}

// --- FileCardState ---

void ChatDisplay::FileCardState::SetPersistence(const std::string& folder, uint64_t messageIndex)
{
    filePersistFolder = folder;
    filePersistMessageIndex = messageIndex;
    // The count restarts with each context; SaveInline gets it together with the folder and
    // message index.
    filePersistCounter = 0;
}

void ChatDisplay::FileCardState::ClearPersistence()
{
    filePersistFolder.clear();
    filePersistMessageIndex = 0;
    filePersistCounter = 0;
}

void ChatDisplay::FileCardState::SaveInlineFile(PresentedFile& file)
{
    // Only content that has no file yet is saved, and only while a folder is set. A file that
    // already has a disk path is left alone.
    if (filePersistFolder.empty() || file.content.empty() || !file.disk_path.empty()) return;
    const std::string saved = file_card::SaveInline(filePersistFolder, filePersistMessageIndex, filePersistCounter, file);
    // An empty result means the save failed; disk_path then stays empty and the card is still
    // drawn.
    if (!saved.empty()) file.disk_path = saved;
}

void ChatDisplay::FileCardState::NoteCardDrawn(size_t width, size_t fit)
{
    // The width is a running maximum over all cards, while the fit is simply that of the latest
    // card.
    widestFileCard = std::max(widestFileCard, width);
    fileCardFit = fit;
}

bool ChatDisplay::FileCardState::AnyCardDrawn() const { return widestFileCard != 0; }

bool ChatDisplay::FileCardState::NeedsRefitAt(size_t fitting) const
{
    // Compares the width the widest card would get now with the width it had at the last fit. With
    // a widest card of 60 and a last fit of 80, a fit of 70 changes nothing (60 and 60), but 50
    // does (50 and 60).
    return std::min(widestFileCard, fitting) != std::min(widestFileCard, fileCardFit);
}

void ChatDisplay::FileCardState::AddChip(FileChipRegion chip) { fileChipRegions.push_back(std::move(chip)); }

// The end is exclusive, so the position just after a label is not a hit. Returns -1 when no chip
// matches.
int ChatDisplay::FileCardState::HitTestChip(int64_t position) const
{
    for (size_t i = 0; i < fileChipRegions.size(); ++i)
        if (fileChipRegions[i].start <= position && position < fileChipRegions[i].end)
            return int(i);
    return -1;
}

std::optional<ChatDisplay::FileChipRegion> ChatDisplay::FileCardState::Chip(size_t index) const
{
    // Also catches a -1 from HitTestChip, which becomes a huge value as size_t.
    if (index >= fileChipRegions.size()) return std::nullopt;
    return fileChipRegions[index];
}

const std::vector<ChatDisplay::FileChipRegion>& ChatDisplay::FileCardState::Chips() const { return fileChipRegions; }

void ChatDisplay::FileCardState::Shift(int64_t position, int64_t delta)
{
    // Start and end are tested separately: 5 characters inserted at 128 move a chip at 128 to 134
    // to 133 to 139, while the same insertion at 130 leaves its start in place and moves only its
    // end.
    for (FileChipRegion& r : fileChipRegions) {
        if (r.start >= position) r.start += delta;
        if (r.end >= position) r.end += delta;
    }
}

void ChatDisplay::FileCardState::DropWithin(int64_t start, int64_t end)
{
    // Only chips lying wholly inside the range go; one that merely overlaps its edge stays.
    std::erase_if(fileChipRegions, [&](const FileChipRegion& r) { return r.start >= start && r.end <= end; });
}

void ChatDisplay::FileCardState::DropFrom(int64_t from)
{
    std::erase_if(fileChipRegions, [from](const FileChipRegion& r) { return r.start >= from; });
}

void ChatDisplay::FileCardState::Clear()
{
    fileChipRegions.clear();
    // With a width of 0, AnyCardDrawn is false and NeedsRefitAt is false for every fit, so the old
    // fileCardFit need not be reset.
    widestFileCard = 0;
    ClearPersistence();
}
