// Response classification as golden tables.
#include <gtest/gtest.h>

#include "tools/shell_web/web_classify.h"

namespace {

using namespace std::string_literals;

struct CaseWebClassify {
    std::string type;
    std::string body;
    bool binary;
    bool html;
    const char* ext;  // binary or text extension, as the pipeline would pick it
    const char* kind;
};

TEST(WebClassify, GoldenTable)
{
    const std::string nul_at_4095 = std::string(4095, 'a') + '\0';
    const std::string nul_at_4096 = std::string(4096, 'a') + '\0';
    const std::string late_doctype = std::string(1020, ' ') + "<!DOCTYPE html>";
    const CaseWebClassify cases[] = {
        {"Text/HTML; Charset=UTF-8", "x", false, true, "", ""},
        {" APPLICATION/JSON ", "{}", false, false, ".json", "JSON"},
        {"", "<!DOCTYPE HTML><p>x", false, true, "", ""},
        {"", std::string(1030, ' ') + "<!doctype html>", false, false, ".txt", "plain text"},
        {"", late_doctype, false, false, ".txt", "plain text"},
        {"", std::string(1030, ' ') + "[1]", false, false, ".json", "JSON"},
        {"text/plain", "hello <html> there", false, true, "", ""},
        {"text/markdown", "hello <html> there", false, false, ".md", "Markdown"},
        {"application/octet-stream", "plain words", true, false, ".bin", "binary"},
        {"application/octet-stream", "%PDF-1.7", true, false, ".pdf", "PDF"},
        {"application/javascript", "x()", false, false, ".js", "JavaScript"},
        {"application/x-javascript", "x()", false, false, ".js", "JavaScript"},
        {"application/yaml", "a: 1", false, false, ".yaml", "YAML"},
        {"application/x-yaml", "a: 1", false, false, ".yaml", "YAML"},
        {"application/vnd.thing+yaml", "a: 1", false, false, ".yaml", "YAML"},
        {"application/ld+json", "{}", false, false, ".json", "JSON"},
        {"image/svg+xml", "<svg/>", false, false, ".xml", "XML"},
        {"image/svg+xml", "<svg>\0</svg>"s, true, false, ".svg", "image"},
        {"text/html", nul_at_4095, true, false, ".bin", "binary"},
        {"application/json", nul_at_4096, false, false, ".json", "JSON"},
        {"text/plain", "\xFF\xFE" "a\0b\0"s, false, false, ".txt", "plain text"},
        {"", "", false, false, ".txt", "plain text"},
        {"", "PK\x03\x04" "\0rest"s, true, false, ".zip", "archive"},
        {"", "PK\x03\x06" "\0rest"s, true, false, ".zip", "archive"},
        {"", "PK\x01\x02" "\0rest"s, true, false, ".bin", "binary"},
        {"image/x-icon", "\x89PNG", true, false, ".bin", "binary"},
        {"image/x-icon", "\x89PNG\r\n\x1a\n", true, false, ".png", "image"},
        {"image/x-icon", "\xFF\xD8\xFF", true, false, ".jpg", "image"},
        {"image/x-icon", "GIF89a", true, false, ".gif", "image"},
        {"image/x-icon", "RIFF\0\0\0\0WEBP"s, true, false, ".webp", "image"},
        {"image/jpg", "x", true, false, ".jpg", "image"},
        {"application/vnd.rar", "x", true, false, ".rar", "archive"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "x", true, false, ".xlsx", "spreadsheet"},
        {"application/msword", "x", true, false, ".doc", "document"},
        {"application/vnd.ms-powerpoint", "x", true, false, ".ppt", "presentation"},
        {"application/x-gzip", "x", true, false, ".gz", "archive"},
        {"", "  \r\n[1]", false, false, ".json", "JSON"},
        {"", "\f{}", false, false, ".txt", "plain text"},
        {"text/csv", "a,b", false, false, ".csv", "CSV"},
        {"text/tab-separated-values", "a\tb", false, false, ".tsv", "TSV"},
        {"text/css", "a{}", false, false, ".css", "CSS"},
        {"text/xml", "<a/>", false, false, ".xml", "XML"},
        {"text/x-unknown", "{}", false, false, ".txt", "plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type '" + c.type + "' body '" + c.body.substr(0, 24) + "'");
        EXPECT_EQ(vt_web::LooksLikeBinaryResponse(c.type, c.body), c.binary);
        if (c.binary) {
            const std::string ext = vt_web::BinaryExtensionForResponse(c.type, c.body);
            EXPECT_EQ(ext, c.ext);
            EXPECT_EQ(vt_web::BinaryKindForExtension(ext), c.kind);
            continue;
        }
        EXPECT_EQ(vt_web::ResponseIsHtml(c.type, c.body), c.html);
        if (!c.html) {
            const std::string ext = vt_web::TextExtensionForResponse(c.type, c.body);
            EXPECT_EQ(ext, c.ext);
            EXPECT_EQ(vt_web::TextKindForExtension(ext), c.kind);
        }
    }
    EXPECT_EQ(vt_web::ContentTypeMediaType("Text/HTML; charset=UTF-8"), "text/html");
    EXPECT_EQ(vt_web::ContentTypeMediaType(" \t;x"), "");
}

}  // namespace
