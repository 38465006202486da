/*
 * Classifies the files a tool run presents and turns the classes into an icon and a title.
 * ApplyArtifactPresentation reduces each file to a Kind through KindOf and gathers the kinds in a
 * set. One kind takes its wording from LookOf, while two or more share a neutral title.
 */
#include "agent/artifact_presentation.h"

#include <set>
#include <string>
#include <string_view>

#include "app/base/ascii_case.h"

namespace {

enum class Kind { kWord, kSpreadsheet, kPdf, kMarkdown, kText, kImage, kOther };

struct Look {
    const char* icon;
    const char* one;
    const char* several;
};

constexpr const char* kPage = "\xF0\x9F\x93\x84";      // U+1F4C4
constexpr const char* kChart = "\xF0\x9F\x93\x8A";     // U+1F4CA
constexpr const char* kMemo = "\xF0\x9F\x93\x9D";      // U+1F4DD
constexpr const char* kPicture = "\xF0\x9F\x96\xBC";   // U+1F5BC
constexpr const char* kClip = "\xF0\x9F\x93\x8E";      // U+1F4CE
constexpr const char* kPackage = "\xF0\x9F\x93\xA6";   // U+1F4E6

Look LookOf(Kind kind)
{
    switch (kind) {
    case Kind::kWord: return {kPage, "Create Word Document", "Create Word Documents"};
    case Kind::kSpreadsheet: return {kChart, "Create Spreadsheet", "Create Spreadsheets"};
    case Kind::kPdf: return {kPage, "Create PDF", "Create PDFs"};
    case Kind::kMarkdown: return {kMemo, "Create Markdown Document", "Create Markdown Documents"};
    case Kind::kText: return {kPage, "Create Text Document", "Create Text Documents"};
    case Kind::kImage: return {kPicture, "Create Image", "Create Images"};
    case Kind::kOther: break;
    }
    return {kClip, "Create File", "Create Files"};
}

Kind KindOf(const PresentedFile& file)
{
    std::string name = file.display_name.empty() ? file.disk_path : file.display_name;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    name = name.substr(name.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // A dot in first place starts no extension: ".md" and "report." both give "", "a.tar.MD" gives
    // "md".
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : vt_ascii::Lower(name.substr(dot + 1));
    const std::string language = vt_ascii::Lower(file.language);
    if (ext == "md")
        return Kind::kMarkdown;
    if (ext == "csv")
        return Kind::kSpreadsheet;
    if (ext == "pdf")
        return Kind::kPdf;
    if (ext == "docx")
        return Kind::kWord;
    if (ext == "xlsx")
        return Kind::kSpreadsheet;
    // The language counts only from here on, so "data.csv" marked "markdown" stays a spreadsheet,
    // while "notes.txt" marked "md" becomes Markdown.
    if (ext == "markdown" || language == "md" || language == "markdown")
        return Kind::kMarkdown;
    if (ext == "txt" || language == "text")
        return Kind::kText;
    for (const char* image : {"png", "jpg", "jpeg", "webp", "gif", "bmp", "svg"})
        if (ext == image)
            return Kind::kImage;
    return Kind::kOther;
}

}  // namespace

void ApplyArtifactPresentation(ToolInvocationResult& result)
{
    if (result.presented_files.empty() || !result.error.empty())
        return;
    std::set<Kind> kinds;
    for (const PresentedFile& file : result.presented_files)
        kinds.insert(KindOf(file));
    // The set holds kinds, not files: three PDFs leave one entry and go on to the plural title
    // below.
    if (kinds.size() > 1) {
        result.icon = kPackage;
        result.title = "Create Files";
        return;
    }
    // The early return on an empty file list guarantees an element here.
    const Kind kind = *kinds.begin();
    const Look look = LookOf(kind);
    const bool several = result.presented_files.size() > 1;
    // Several files of unrecognised kinds swap the clip for the package icon but keep the title
    // "Create Files".
    result.icon = several && kind == Kind::kOther ? kPackage : look.icon;
    result.title = several ? look.several : look.one;
}
