// Response classification of the web page tool.
#include "tools/shell_web/web_classify.h"

#include <utility>

#include "app/base/ascii_case.h"
#include "tools/shell_web/web_url.h"
#include "app/base/ascii_trim.h"

namespace vt_web {
namespace {


// Sorts a response by its declared media type first and turns to the body's bytes where that type
// is missing or does not settle the question. The binary test, the HTML test and both extension
// pickers pass the Content-Type through ContentTypeMediaType, so letter case and parameters do not
// affect them. The pickers return a dotted suffix, which the two kind functions map to a readable
// label.
bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> names)
{
    for (auto n : names)
        if (value == n)
            return true;
    return false;
}

// Expects a lower-case type. image/svg+xml counts as textual through its +xml ending.
bool IsTextualMediaType(std::string_view m)
{
    return m.starts_with("text/") ||
           OneOf(m, {"application/xml", "application/json", "application/xhtml+xml", "application/javascript",
                     "application/x-javascript", "application/yaml", "application/x-yaml"}) ||
           EndsWith(m, "+xml") || EndsWith(m, "+json") || EndsWith(m, "+yaml");
}

// Goes through unsigned char because a signed char holding 0xFF would compare as -1. The caller
// checks the size first.
unsigned char Byte(std::string_view body, size_t i) { return static_cast<unsigned char>(body[i]); }

}  // namespace

std::string ContentTypeMediaType(std::string_view content_type)
{
    // Without a ';' find gives npos and substr keeps the whole value. "Text/HTML; charset=utf-8"
    // becomes "text/html".
    return vt_ascii::Lower(TrimCSpaceView(content_type.substr(0, content_type.find(';'))));
}

bool LooksLikeBinaryResponse(std::string_view content_type, std::string_view body)
{
    const std::string media = ContentTypeMediaType(content_type);
    // A declared non-textual type decides alone: application/octet-stream is binary even when the
    // body is readable text.
    if (!media.empty() && !IsTextualMediaType(media))
        return true;
    // The UTF-16 byte order marks must be tested before the NUL search, since ASCII characters in
    // UTF-16 each carry a zero byte.
    if (body.size() >= 2 && ((Byte(body, 0) == 0xFF && Byte(body, 1) == 0xFE) ||
                             (Byte(body, 0) == 0xFE && Byte(body, 1) == 0xFF)))
        return false;
    // substr clamps to short bodies, so an empty one is not binary. A NUL after the first 4096
    // bytes goes unnoticed.
    return body.substr(0, 4096).find('\0') != std::string_view::npos;
}

bool ResponseIsHtml(std::string_view content_type, std::string_view body)
{
    const std::string media = ContentTypeMediaType(content_type);
    if (media == "text/html" || media == "application/xhtml+xml")
        return true;
    // Only a missing type or text/plain lets the body decide; application/json containing markup
    // stays non-HTML.
    if (!media.empty() && media != "text/plain")
        return false;
    // Lower-casing lets "<!DOCTYPE HTML" match. The marker must lie wholly within the first 1024
    // bytes.
    const std::string head = vt_ascii::Lower(body.substr(0, 1024));
    return head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos;
}

std::string BinaryExtensionForResponse(std::string_view content_type, std::string_view body)
{
    static constexpr std::pair<std::string_view, std::string_view> kByType[] = {
        {"application/pdf", ".pdf"},
        {"image/png", ".png"},
        {"image/jpeg", ".jpg"},
        {"image/jpg", ".jpg"},
        {"image/gif", ".gif"},
        {"image/webp", ".webp"},
        {"image/bmp", ".bmp"},
        {"image/svg+xml", ".svg"},
        {"application/zip", ".zip"},
        {"application/x-zip-compressed", ".zip"},
        {"application/gzip", ".gz"},
        {"application/x-gzip", ".gz"},
        {"application/x-7z-compressed", ".7z"},
        {"application/x-rar-compressed", ".rar"},
        {"application/vnd.rar", ".rar"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"application/msword", ".doc"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
        {"application/vnd.ms-powerpoint", ".ppt"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    };
    const std::string media = ContentTypeMediaType(content_type);
    for (const auto& [type, ext] : kByType)
        if (media == type)
            return std::string(ext);
    // Reached for a missing type or one without a row, such as application/octet-stream; each size
    // test guards the byte reads after it.
    const size_t n = body.size();
    if (n >= 5 && body.starts_with("%PDF-"))
        return ".pdf";
    if (n >= 8 && Byte(body, 0) == 0x89 && body.substr(1, 3) == "PNG")
        return ".png";
    if (n >= 3 && Byte(body, 0) == 0xFF && Byte(body, 1) == 0xD8 && Byte(body, 2) == 0xFF)
        return ".jpg";
    if (n >= 6 && (body.starts_with("GIF87a") || body.starts_with("GIF89a")))
        return ".gif";
    // RIFF also wraps other formats such as WAV, so the tag at offset 8, after the four-byte
    // length, has to confirm WebP.
    if (n >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP")
        return ".webp";
    // 3,4 opens a local file header, 5,6 the end record of an empty archive and 7,8 a spanned one.
    // Office files sent under a generic type also land here, being ZIP containers.
    if (n >= 4 && body.starts_with("PK") && (body[2] == 3 || body[2] == 5 || body[2] == 7) &&
        (body[3] == 4 || body[3] == 6 || body[3] == 8))
        return ".zip";
    return ".bin";
}

std::string BinaryKindForExtension(std::string_view e)
{
    if (e == ".pdf")
        return "PDF";
    if (OneOf(e, {".png", ".jpg", ".gif", ".webp", ".bmp", ".svg"}))
        return "image";
    if (OneOf(e, {".zip", ".gz", ".7z", ".rar"}))
        return "archive";
    if (OneOf(e, {".xls", ".xlsx"}))
        return "spreadsheet";
    if (OneOf(e, {".doc", ".docx"}))
        return "document";
    if (OneOf(e, {".ppt", ".pptx"}))
        return "presentation";
    return "binary";
}

std::string TextExtensionForResponse(std::string_view content_type, std::string_view body)
{
    const std::string m = ContentTypeMediaType(content_type);
    if (OneOf(m, {"application/json", "text/json"}) || EndsWith(m, "+json"))
        return ".json";
    if (OneOf(m, {"text/xml", "application/xml"}) || EndsWith(m, "+xml"))
        return ".xml";
    if (OneOf(m, {"text/markdown", "text/x-markdown"}))
        return ".md";
    if (m == "text/csv")
        return ".csv";
    if (m == "text/tab-separated-values")
        return ".tsv";
    if (OneOf(m, {"text/javascript", "application/javascript", "application/x-javascript"}))
        return ".js";
    if (m == "text/css")
        return ".css";
    if (OneOf(m, {"application/yaml", "text/yaml", "text/x-yaml", "application/x-yaml"}) || EndsWith(m, "+yaml"))
        return ".yaml";
    // A declared type without its own suffix, such as text/html, stops here, so the JSON guess
    // below applies only when no type was sent.
    if (!m.empty())
        return ".txt";
    const size_t first = body.find_first_not_of(" \t\r\n");
    // The npos test covers empty or blank bodies before indexing. For "  [1]" first is 2 and the
    // bracket selects .json.
    if (first != std::string_view::npos && (body[first] == '{' || body[first] == '['))
        return ".json";
    return ".txt";
}

std::string TextKindForExtension(std::string_view e)
{
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {".json", "JSON"},
        {".xml", "XML"},
        {".csv", "CSV"},
        {".tsv", "TSV"},
        {".md", "Markdown"},
        {".js", "JavaScript"},
        {".css", "CSS"},
        {".yaml", "YAML"},
    };
    for (const auto& [ext, kind] : kKinds)
        if (e == ext)
            return std::string(kind);
    return "plain text";
}

}  // namespace vt_web
