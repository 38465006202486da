// File cards: how a file handed to the user is named, labelled and boxed in the transcript, which
// actions its card offers, and whether it may be opened with the default application. Pure
// functions over the file record; the transcript writes what they return.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/records/presented_file.h"

// `display_name`, else "file" without a path, else the file-name part of `disk_path`.
std::string GetBestFileName(const PresentedFile& file);
// Extension of the best file name without its dot, ASCII-lowered; empty when there is none.
std::string GetFileExtensionLower(const PresentedFile& file);
bool IsLikelyCodeFile(const PresentedFile& file);
bool IsMarkdownDocumentFile(const PresentedFile& file);
// True when a file of this name must not be opened from a card: runnable by its name, macro
// documents, names with ":" and empty names.
bool IsShellOpenBlockedName(const std::string& nameOrPath);
// Whether the card offers "[Open]": by name (Markdown opens, code never does) and, for the file
// on disk, only when the desktop would not run it.
bool ChipOpenAllowed(const PresentedFile& file);

namespace file_card {

// The actions of a card; the values match the transcript's file actions.
enum class Action : int32_t { SaveAs = 0, Open = 1, OpenFolder = 2 };

constexpr size_t kMinWidth = 44;

std::string KindLabel(const PresentedFile& file);
std::string TopTag(const PresentedFile& file);
// "1023 B", "1.0 KB", "10 KB", "1024 KB", "1.0 MB".
std::string FormatSize(uint64_t bytes);
// Line count or size shown after the kind label; empty when there is none.
std::string Detail(const PresentedFile& file);

struct CardAction {
    Action action;
    wxString label;
    size_t offset = 0;  // characters from the start of its row's text
    size_t row = 0;     // the index of its row in `actionRows`
};

// The narrowest inner width: the longest action label fits on a row.
constexpr size_t kLeastWidth = 13;

// The card's lines, each W + 4 characters wide (the bottom line without its line break).
struct Layout {
    size_t width = 0;  // W, the inner width
    wxString top;
    // "│ " + a piece of the name line + " │": one line, or more where the card is narrower
    // than the name line.
    std::vector<wxString> names;
    // Only when there are actions: the empty line, then a "│ " + row + " │" line per row.
    wxString blank;
    std::vector<wxString> actionRows;  // the labels two spaces apart, padded to W
    std::vector<CardAction> actions;
    wxString bottom;
    // The width the card takes with room for all of it on one line each.
    size_t naturalWidth = 0;
};

// The card for `file` at most `maxColumns` characters wide (never narrower than kLeastWidth + 4):
// a narrower card carries its name line and its actions on more lines.
Layout MakeLayout(const PresentedFile& file, size_t maxColumns = SIZE_MAX);
// The card columns that fit `availablePixels` in characters of `cellWidth` pixels.
size_t ColumnsFor(int availablePixels, double cellWidth);

// Saves an inline file (content without a path) into `folder` as "<index>_<counter>_<safe name>";
// the counter is incremented whatever happens. A file of that name is replaced in one step (a link
// there is replaced, never written through), so a failed or killed write leaves no cut file.
// Returns the path, or empty when nothing was saved.
std::string SaveInline(const std::string& folder, uint64_t messageIndex, uint64_t& counter,
                       const PresentedFile& file);

// Writes the card's file (its content, else a copy of its file on disk) to `target`, which the
// user chose, replacing what is there in one step: a write that fails (a full disk) leaves the old
// file whole. A replaced file keeps its permission bits. False when nothing was written.
bool SaveCopyAs(const PresentedFile& file, const std::string& target);

}  // namespace file_card
