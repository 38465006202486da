// The Markdown dialect of the transcript, free of any window: line kinds, inline spans, fence
// info and the geometry of code boxes. The renderer decides with these and writes the result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt_markdown {

// After removing every space and tab at least 3 characters remain, all '-', all '*' or all '_'.
bool IsHorizontalRule(std::string_view line);
// 1 to 6 '#' at column 0 followed by a space; 0 for any other line.
int GetHeadingLevel(std::string_view line);

// A list item: `indent` leading spaces or tabs, then the marker; the item's text starts at
// `textStart`. For numbered items the marker is the digits, '.' and the space.
struct ListItem {
    size_t indent = 0;
    size_t markerStart = 0;
    size_t textStart = 0;
};
bool IsBulletItem(std::string_view line, ListItem& item);
bool IsNumberedItem(std::string_view line, ListItem& item);
// Spaces written before a list marker at this indentation: 2 + 3 x (indent / 2).
inline size_t ListLead(size_t indent) { return 2 + 3 * (indent / 2); }

enum class SpanStyle { Plain, Code, Italic, Bold, BoldItalic };
struct InlineSpan {
    SpanStyle style = SpanStyle::Plain;
    std::string_view text;
};
// Scans a line once: backquoted code, '*'/'_' emphasis (three, two or one markers), underscores
// inside words kept. Plain text comes out in as few spans as possible; empty spans are dropped.
std::vector<InlineSpan> ScanInline(std::string_view text);

// Code fences and boxes. A box is as many columns wide as fit the transcript, from 32 to 72:
// the frame takes two of them, the frame and a space on each side of a code row four.
inline constexpr int kCodeBoxColumns = 72;
inline constexpr int kMinCodeBoxColumns = 32;
inline constexpr int kCodeBoxInner = kCodeBoxColumns - 2;  // frame characters between the corners
inline constexpr size_t kCodeRowWidth = kCodeBoxColumns - 4;  // code characters per row
// The box width for a transcript `availablePixels` wide whose monospaced cell is `cellWidth`.
int CodeBoxColumnsFor(int availablePixels, double cellWidth);

// A line longer than this many bytes (outside code) is shown as several paragraphs, pieces of at
// most that many bytes.
inline constexpr size_t kLongLineBytes = 2000;
// The first piece of the rest of such a line: its bytes, broken at its last space within the limit
// (the space, which the break stands for, is `skipped`) or else between two characters.
struct LongLinePiece {
    size_t bytes = 0;
    size_t skipped = 0;
};
LongLinePiece FirstLongLinePiece(std::string_view rest);

// After leading spaces and tabs the line begins with three backquotes.
bool IsCodeFence(std::string_view line);
struct FenceInfo {
    std::string language;
    std::string fileName;
};
FenceInfo ParseFenceInfo(std::string_view info);
// The language and file name of an opening fence line ("text" when it names no language).
FenceInfo FenceInfoOfLine(std::string_view fenceLine);
bool IsLikelyFilename(std::string_view text);
std::string LanguageDisplayName(std::string_view language);
// Spaces between the title and the copy label in a box `columns` wide.
size_t CodeTitlePadding(std::string_view displayName, bool bracketedLabel, int columns = kCodeBoxColumns);
// Cuts a code line into rows of at most `width` bytes without splitting a character, after the
// last space of a row when there is one in its second half (so words stay whole).
std::vector<std::string_view> SplitCodeRow(std::string_view line, size_t width = kCodeRowWidth);
// Number of UTF-8 code points (bytes that are not continuation bytes).
size_t CountCodePoints(std::string_view text);

}  // namespace vt_markdown
