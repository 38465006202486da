/*
 * Turns a file record into the boxed text card of the transcript and carries out its saves.
 * MakeLayout gathers the labels, the detail text and the allowed actions, picks an inner width,
 * then wraps the name line and the action labels to it, so that the lines come out equally wide.
 * ChipOpenAllowed decides on "[Open]" from both the shown name and the name on disk. SaveInline
 * and SaveCopyAs write through a staged file and report failure by their return value. Nothing is
 * cached between calls.
 */
#include "ui/transcript/file_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/byte_format.h"
#include "app/base/launch_policy.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "app/base/text_convert.h"
#include "app/base/utf8_scrub.h"
#include "tools/files/file_class.h"
#include "ui/transcript/speaker_name.h"

namespace {

bool OneOf(const std::string& value, std::initializer_list<std::string_view> options)
{
    for (std::string_view o : options)
        if (value == o)
            return true;
    return false;
}

wxString Wide(const std::string& utf8)
{
    return wxString(vt_utf::Utf8ToWide(utf8));
}

// Text that is already longer than `width` comes back uncut, so callers wrap first.
wxString PadTo(const wxString& text, size_t width)
{
    wxString out = text;
    if (out.length() < width)
        out.append(width - out.length(), ' ');
    return out;
}

}  // namespace

std::string GetBestFileName(const PresentedFile& file)
{
    if (!file.display_name.empty())
        return file.display_name;
    if (file.disk_path.empty())
        return "file";
    return vt_path::FileName(file.disk_path);
}

std::string GetFileExtensionLower(const PresentedFile& file)
{
    const std::string name = GetBestFileName(file);
    // The last dot counts: "a.tar.gz" gives "gz", ".profile" gives "profile", and "name." gives an
    // empty extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    return vt_ascii::Lower(name.substr(dot + 1));
}

bool IsLikelyCodeFile(const PresentedFile& file)
{
    // Markdown is in both lists, so a Markdown file counts as code here; callers that treat the
    // two differently must also ask IsMarkdownDocumentFile.
    static const std::unordered_set<std::string> kLanguages = {
        "cpp", "c++",  "c",          "h",    "python", "hpp",        "py",  "js",  "javascript", "ts",  "typescript", "json",
        "xml", "html", "css",        "powershell", "ps1", "bash",   "sh",  "sql", "yaml",       "yml", "markdown",   "md"};
    static const std::unordered_set<std::string> kExtensions = {
        "c",  "cc",   "cpp", "cxx", "h",    "hh",  "hpp",  "hxx", "py",  "js",  "ts",  "tsx",
        "jsx", "java", "cs",  "go",  "rs",   "ps1", "psm1", "bat", "cmd", "sh",  "sql", "json",
        "xml", "html", "htm", "css", "scss", "md",  "yaml", "yml", "ini", "toml"};
    if (kLanguages.count(vt_ascii::Lower(file.language)))
        return true;
    return kExtensions.count(GetFileExtensionLower(file)) > 0;
}

bool IsMarkdownDocumentFile(const PresentedFile& file)
{
    const std::string language = vt_ascii::Lower(file.language);
    const std::string ext = GetFileExtensionLower(file);
    return language == "md" || language == "markdown" || ext == "md" || ext == "markdown";
}

bool IsShellOpenBlockedName(const std::string& nameOrPath)
{
    std::string trimmed = nameOrPath;
    // Trailing spaces and dots are dropped before the checks, so "setup.exe. " is judged as
    // "setup.exe". A name made only of them ends up empty and is blocked.
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '.'))
        trimmed.pop_back();
    if (trimmed.empty())
        return true;
    const std::string component = vt_path::FileName(trimmed);
    if (component.empty() || component.find(':') != std::string::npos)
        return true;
    if (ClassifyForOpen(trimmed) == 2)
        return true;
    const size_t dot = component.rfind('.');
    if (dot == std::string::npos)
        return false;
    // These extensions are blocked in addition to the names that ClassifyForOpen rates 2. A name
    // without a dot has already passed by here.
    static const std::unordered_set<std::string> kMacroDocuments = {
        "doc", "dot", "xls", "xlt", "xla", "ppt", "pot", "pps", "ppa", "xlsb", "ppsm", "sldm"};
    return kMacroDocuments.count(vt_ascii::Lower(component.substr(dot + 1))) > 0;
}

bool ChipOpenAllowed(const PresentedFile& file)
{
    if (file.disk_path.empty())
        return false;
    // Both names must pass: a file shown as "notes.md" but stored as "notes.doc" gets no "[Open]".
    if (IsShellOpenBlockedName(file.disk_path) || IsShellOpenBlockedName(GetBestFileName(file)))
        return false;
    // The desktop's default application runs programs, scripts and .desktop entries.
    if (!VtMayOpenWithDefaultApp(file.disk_path))
        return false;
    // The probe carries only the name on disk, so neither the display name nor the language can
    // change this verdict. "notes.md" on disk opens even with the language "python", and "run.py"
    // stays closed even when shown as "notes.md".
    PresentedFile probe;
    probe.display_name = vt_path::FileName(file.disk_path);
    if (IsMarkdownDocumentFile(probe))
        return true;
    if (IsLikelyCodeFile(probe))
        return false;
    // Here the name on disk is neither Markdown nor code, so the shown name and language decide. A
    // "notes.txt" with the language "python" is refused, while the language "markdown" is accepted
    // although it also counts as code.
    return !(IsLikelyCodeFile(file) && !IsMarkdownDocumentFile(file));
}

namespace file_card {

std::string KindLabel(const PresentedFile& file)
{
    const std::string ext = GetFileExtensionLower(file);
    const std::string lang = vt_ascii::Lower(file.language);
    // The first match wins and the language counts as much as the extension, so the order matters:
    // "a.h" with the language "cpp" is "C++ source", not a header.
    if (OneOf(ext, {"cc", "cpp", "cxx"}) || OneOf(lang, {"cpp", "c++"}))
        return "C++ source";
    if (OneOf(ext, {"h", "hh", "hpp", "hxx"}))
        return "C/C++ header";
    if (ext == "py" || OneOf(lang, {"python", "py"}))
        return "Python script";
    if (ext == "ps1" || OneOf(lang, {"powershell", "ps1"}))
        return "PowerShell script";
    if (ext == "js" || OneOf(lang, {"javascript", "js"}))
        return "JavaScript file";
    if (OneOf(ext, {"ts", "tsx"}) || OneOf(lang, {"typescript", "ts"}))
        return "TypeScript file";
    if (ext == "json")
        return "JSON file";
    if (ext == "md" || OneOf(lang, {"markdown", "md"}))
        return "Markdown document";
    if (ext == "txt")
        return "Text document";
    if (ext == "pdf")
        return "PDF document";
    if (ext == "docx")
        return "Word document";
    if (ext == "xlsx")
        return "Excel workbook";
    if (ext == "csv")
        return "CSV spreadsheet";
    if (OneOf(ext, {"png", "jpg", "jpeg", "webp"}))
        return "Image file";
    // For kinds without a label of their own the given language goes before the extension, in its
    // original letter case.
    if (!file.language.empty())
        return file.language + " file";
    if (!ext.empty())
        return ext + " file";
    return "File";
}

std::string TopTag(const PresentedFile& file)
{
    const std::string ext = GetFileExtensionLower(file);
    const std::string lang = vt_ascii::Lower(file.language);
    // Document extensions are tested before the language, so "data.csv" with the language "md" is
    // tagged "Spreadsheet". Markdown must also come before the code test below, which would accept
    // it as "Code File".
    if (OneOf(ext, {"md", "markdown"}))
        return "Markdown Document";
    if (OneOf(ext, {"csv", "xlsx"}))
        return "Spreadsheet";
    if (ext == "pdf")
        return "PDF";
    if (ext == "docx")
        return "Word Document";
    if (OneOf(lang, {"md", "markdown"}))
        return "Markdown Document";
    if (ext == "txt" || lang == "text")
        return "Text Document";
    if (OneOf(ext, {"png", "jpg", "jpeg", "webp"}))
        return "Image";
    if (ext == "py" || OneOf(lang, {"python", "py"}))
        return "Python Script";
    if (IsLikelyCodeFile(file))
        return "Code File";
    return "File";
}

std::string FormatSize(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    // One decimal is shown below 10 KB and none from there on. The unit changes only at 1048576
    // bytes, so one byte less still reads "1024 KB".
    if (bytes < 1048576)
        return VtFormatBytes(double(bytes) / 1024.0, "KB", bytes < 10240 ? 1 : 0);
    return VtFormatBytes(double(bytes) / 1048576.0, "MB", 1);
}

std::string Detail(const PresentedFile& file)
{
    const auto lines = [&] {
        return std::to_string(file.line_count) + (file.line_count == 1 ? " line" : " lines");
    };
    // Code shows its line count even when the size is known; with no line count it falls through
    // to the size. For other files a size of 0 counts as unknown, and the line count stands in if
    // there is one.
    if (IsLikelyCodeFile(file) && file.line_count >= 1)
        return lines();
    if (file.size_bytes == 0)
        return file.line_count >= 1 ? lines() : std::string();
    return FormatSize(file.size_bytes);
}

namespace {

// `text` in pieces of at most `width` characters, broken at spaces where it can be.
std::vector<wxString> WrapTo(wxString text, size_t width)
{
    // `width` must be at least 1, since a cut of 0 characters would never shorten the text and the
    // loop would not end. MakeLayout passes kLeastWidth or more.
    std::vector<wxString> lines;
    while (text.length() > width) {
        // The search starts at index `width`, one past the line, so a word that fills the line
        // exactly is kept whole: "ab cd" at width 2 gives "ab" and "cd". A space at index 0 is not
        // used, as it would make an empty line.
        size_t cut = text.rfind(' ', width);
        const bool atSpace = cut != wxString::npos && cut > 0;
        if (!atSpace)
            cut = width;
        wxString line = text.Left(cut);
        line.Trim(true);
        lines.push_back(line);
        text = text.Mid(cut);
        if (atSpace)
            text.Trim(false);
    }
    // Empty text still yields one empty line.
    if (!text.empty() || lines.empty())
        lines.push_back(text);
    return lines;
}

// The lines of a card `width` wide that carry the file's `name` and then `rest` (its kind and
// size). A name that fits a line is never broken; a longer one breaks after its separators
// ("quarterly-" / "report.md"), and one with a piece still too long is shortened in its middle
// ("averyvery…notes.md"), so a line never ends inside a word of the name. The rest breaks at its
// spaces.
std::vector<wxString> NameLines(const wxString& name, const wxString& rest, size_t width)
{
    if (name.length() <= width)
        return WrapTo(name + "  " + rest, width);
    // Pieces that end after a space or a separator.
    std::vector<wxString> pieces;
    // The '\0' turns off wxSplit's escape character, so a backslash in a name stays as it is.
    for (const wxString& word : wxSplit(name, ' ', '\0')) {
        // wxSplit drops the spaces; each goes back onto the end of the piece before it, so a line
        // can break after it.
        if (!pieces.empty())
            pieces.back() += " ";
        for (const std::string& piece : vt_speaker::SplitAfterSeparators(word.utf8_string()))
            pieces.push_back(wxString::FromUTF8(piece));
    }
    std::vector<wxString> lines;
    if (std::any_of(pieces.begin(), pieces.end(), [width](const wxString& p) { return p.length() > width; })) {
        // Head, ellipsis and tail add up to exactly `width`: 13 gives 6 + 1 + 6, and 44 gives 21 +
        // 1 + 22. The tail keeps the extension in sight.
        const size_t head = (width - 1) / 2;
        lines.push_back(name.Left(head) + wxString(L"\u2026") + name.Right(width - 1 - head));
    } else {
        lines.emplace_back();
        for (const wxString& piece : pieces) {
            // Trailing spaces of the line are not counted, since they are trimmed when it ends.
            // The trim works on a copy because the line may still grow.
            if (!lines.back().empty() && wxString(lines.back()).Trim(true).length() + piece.length() > width) {
                lines.back().Trim(true);
                lines.emplace_back();
            }
            lines.back() += piece;
        }
    }
    // The last name line is taken back and wrapped together with the rest, so the kind and size
    // follow the name on the same line where they fit.
    const wxString last = lines.back();
    lines.pop_back();
    for (const wxString& line : WrapTo(last + "  " + rest, width))
        lines.push_back(line);
    return lines;
}

// The card's title in `room` characters: whole, else its first words, else cut with "…".
wxString FittedTag(const wxString& tag, size_t room)
{
    if (tag.length() <= room)
        return tag;
    wxString words = tag;
    // Whole words go from the end: "Markdown Document" in 11 characters becomes "Markdown".
    while (words.length() > room && words.Find(' ', true) != wxNOT_FOUND)
        words = words.BeforeLast(' ');
    if (words.length() <= room)
        return words;
    // With no room at all, `room - 1` would wrap around to a huge count, hence the separate case.
    return room == 0 ? wxString() : tag.Left(room - 1) + wxString(L"\u2026");
}

}  // namespace

size_t ColumnsFor(int availablePixels, double cellWidth)
{
    // An unusable cell width means no limit, so the card takes its natural width.
    if (cellWidth <= 0)
        return SIZE_MAX;
    const double columns = availablePixels / cellWidth;
    // A negative quotient must not reach the cast, which is undefined for it. 100 pixels at 8 per
    // cell give 12 columns.
    return columns <= 0 ? 0 : static_cast<size_t>(columns);
}

Layout MakeLayout(const PresentedFile& file, size_t maxColumns)
{
    Layout layout;
    std::string kind = KindLabel(file);
    const std::string detail = Detail(file);
    if (!detail.empty())
        kind += "  \xE2\x80\xA2  " + detail;
    // The name is escaped before it is measured, so the widths count the characters that are
    // really written.
    const wxString name = Wide(vt_utf8::EscapeInvisible(GetBestFileName(file)));
    const wxString rest = Wide("\xE2\x80\xA2  " + kind);
    const wxString nameLine = name + "  " + rest;

    std::vector<CardAction> actions;
    size_t actionsLength = 0;
    auto add = [&](Action action, const char* label) {
        // Counts the two spaces between labels; all three actions take 6 + 2 + 12 + 2 + 13 = 35
        // characters, which fits kMinWidth.
        actionsLength += (actions.empty() ? 0 : 2) + wxString(label).length();
        actions.push_back({action, label, 0, 0});
    };
    if (ChipOpenAllowed(file))
        add(Action::Open, "[Open]");
    if (!file.content.empty() || !file.disk_path.empty())
        add(Action::SaveAs, "[Save As...]");
    if (!file.disk_path.empty())
        add(Action::OpenFolder, "[Open Folder]");

    layout.naturalWidth = std::max({kMinWidth, nameLine.length(), actionsLength});
    // The borders "│ " and " │" take 4 columns. The comparison keeps the unsigned subtraction from
    // wrapping; 30 columns leave 26, and 4 or fewer leave 0, which the next line raises to
    // kLeastWidth.
    const size_t room = maxColumns > 4 ? maxColumns - 4 : 0;
    const size_t w = std::max(kLeastWidth, std::min(layout.naturalWidth, room));
    layout.width = w;

    const wxString tag = FittedTag(Wide(TopTag(file)), w - 2);
    // The dashes make up for the tag's length: 2 + tag + 1 + (w - tag) + 1 is w + 4, like the
    // other lines.
    layout.top = wxString(L"\u250C ") + tag + " " + wxString(L'\u2500', w - tag.length()) + wxString(L"\u2510");
    for (const wxString& piece : NameLines(name, rest, w))
        layout.names.push_back(wxString(L"\u2502 ") + PadTo(piece, w) + wxString(L" \u2502"));
    if (!actions.empty()) {
        layout.blank = wxString(L"\u2502 ") + wxString(' ', w) + wxString(L" \u2502");
        wxString row;
        for (CardAction& action : actions) {
            // At w = 26, "[Open]  [Save As...]" takes 20, and "[Open Folder]" would make it 35, so
            // it starts a second row.
            if (!row.empty() && row.length() + 2 + action.label.length() > w) {
                layout.actionRows.push_back(PadTo(row, w));
                row.clear();
            }
            if (!row.empty())
                row += "  ";
            // Position and row are noted before the label is appended; finished rows are the only
            // ones in `actionRows`, so its size is the current row's index.
            action.offset = row.length();
            action.row = layout.actionRows.size();
            row += action.label;
        }
        layout.actionRows.push_back(PadTo(row, w));
        layout.actions = std::move(actions);
    }
    layout.bottom = wxString(L"\u2514") + wxString(L'\u2500', w + 2) + wxString(L"\u2518");
    return layout;
}

std::string SaveInline(const std::string& folder, uint64_t messageIndex, uint64_t& counter,
                       const PresentedFile& file)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder itself is checked rather than the result of creating it, so one that already
    // exists is fine.
    if (!std::filesystem::is_directory(folder, ec))
        return {};
    const std::string name = std::to_string(messageIndex) + "_" + std::to_string(counter) + "_" +
                             path_safety::SanitizeFilename(file.display_name, "file");
    ++counter;
    const std::string path = vt_path::Join(folder, name);
    return vt::StagedWriteFile(path, file.content, 0644) == 0 ? path : std::string();
}

bool SaveCopyAs(const PresentedFile& file, const std::string& target)
{
    std::string copied;
    // Inline content wins over the file on disk, which is read only when the content is empty.
    // With neither, nothing is written.
    if (file.content.empty() && (file.disk_path.empty() || vt::ReadWholeFile(file.disk_path, copied) != 0))
        return false;
    struct stat st {};
    // Only an existing regular file passes on its mode, so a target with 0600 stays 0600; anything
    // else gets 0644.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
    return vt::StagedWriteFile(target, file.content.empty() ? copied : file.content, mode) == 0;
}

}  // namespace file_card
