// File classes for the open tool and the changing tools. The fixed sets are built once, on first
// use from any thread, and only read afterwards.
#include "tools/files/file_class.h"

#include "app/base/ascii_case.h"
#include "app/base/path_text.h"

namespace {

using NameSet = std::unordered_set<std::string>;

// Entries are lower case and carry no dot, because ClassifyForOpen looks them up with what
// LowerExt returns; an entry such as ".EXE" would never match.
const NameSet& ExecutableExtensions()
{
    static const NameSet set = {
        "exe",  "com",  "scr",   "cpl",  "msi",  "msp",  "msu",  "bat",         "cmd",        "ps1",
        "psm1", "psd1", "vbs",   "vbe",  "js",   "jse",  "wsf",  "wsh",         "hta",        "reg",
        "lnk",  "pif",  "application", "appref-ms", "gadget", "jar", "url",     "docm",       "dotm",
        "xlsm", "xltm", "pptm",  "potm", "pyw",  "pyz",  "pyzw", "rdp",         "msc",        "iqy",
        "slk",  "xll",  "xlam",  "ppam", "library-ms", "search-ms", "searchconnector-ms", "settingcontent-ms",
        "website", "scf", "wsc", "sct",  "inf",  "chm",  "appinstaller", "appx", "appxbundle", "msix",
        "msixbundle", "jnlp",
    };
    return set;
}

const NameSet& TextExtensions()
{
    static const NameSet set = {
        "txt", "md",   "log",  "json", "xml",  "yaml", "yml",        "toml",    "csv",           "tsv", "ini",
        "cfg", "env",  "c",    "h",    "cpp",  "hpp",  "cc",         "cxx",     "hh",            "py",  "rs",
        "go",  "java", "kt",   "swift", "rb",  "php",  "sql",        "pl",      "lua",           "ts",  "tsx",
        "jsx", "html", "htm",  "css",  "scss", "sass", "less",       "sh",      "diff",          "patch",
        "dockerfile", "gitignore", "gitattributes", "rc", "vcxproj", "filters", "slnx", "sln",
    };
    return set;
}

const NameSet& TextNames()
{
    // Whole lower-case names for files the extension lookup misses: LowerExt gives nothing for
    // "Makefile" or ".gitignore".
    static const NameSet set = {"dockerfile", "makefile",       ".env",          ".gitignore",
                                ".gitattributes", ".editorconfig", ".clang-format", ".clang-tidy"};
    return set;
}

}  // namespace

std::string BasenameLower(const std::string& path)
{
    return vt_ascii::Lower(vt_path::FileName(path));
}

std::string LowerExt(const std::string& path)
{
    const std::string name = vt_path::FileName(path);
    // The last dot of the last component counts, so "a.b/notes" has no extension and "x.tar.gz"
    // gives "gz". A dot at position 0 marks a name such as ".env", not an extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    // For "x." the dot is at 1 and the size is 2, so the substring starts right at the end and is
    // empty.
    return vt_ascii::Lower(std::string_view(name).substr(dot + 1));
}

const std::unordered_set<std::string>& LaunchableExtensions()
{
    static const NameSet set = {
        "png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff", "ico", "heic", "heif", "avif",
        "mp3", "wav", "flac", "m4a", "aac", "ogg",  "oga", "opus", "wma", "mid",  "midi",
        "mp4", "m4v", "mkv",  "mov", "avi", "webm", "wmv", "mpg",  "mpeg", "3gp",
        "pdf", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "zip", "7z",
    };
    return set;
}

std::string BlockedExtensionExamples()
{
    // A separate hand-picked list: changing ExecutableExtensions does not change it, so a word
    // dropped there must be dropped here too.
    static constexpr const char* kExamples[] = {"exe", "bat", "jar", "pyz", "reg", "vbs"};
    std::string text;
    for (const char* ext : kExamples) {
        text += text.empty() ? "." : ", .";
        text += ext;
    }
    return text;
}

int ClassifyForOpen(const std::string& path)
{
    const std::string ext = LowerExt(path);
    // The refusal comes first, so an extension that ends up in both sets is refused rather than
    // shown as text.
    if (!ext.empty() && ExecutableExtensions().count(ext) != 0)
        return 2;
    if (!ext.empty() && TextExtensions().count(ext) != 0)
        return 0;
    if (TextNames().count(BasenameLower(path)) != 0)
        return 0;
    // Everything unlisted lands here, "photo.png" as well as "data.xyz" or "README"; the caller
    // still has to look the extension up in LaunchableExtensions before launching.
    return 1;
}
