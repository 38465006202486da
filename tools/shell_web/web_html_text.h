// Readable text of an untrusted HTML page: a single forgiving pass, no document tree, nothing
// executed. Script-like and navigation blocks are removed first, then tags become Markdown-ish
// structure (headings, lists, table rows, quotes, code) and links are resolved to absolute URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt_web {

struct AnchorState {
    std::string_view target;  // owned by whoever writes the text
    size_t bracket_pos = 0;  // where its "[" was written
    bool has_text = false;
};

std::string StripUnsafeHtmlBlocks(std::string_view html);
std::string ExtractTitle(std::string_view html);
// Always ends with one line feed.
std::string HtmlToTextStripped(std::string_view html, const std::string& page_url);
std::string DecodeEntities(std::string_view text);
// Closes the innermost open link. With `dropped`, the "[" of an empty link is recorded there for
// one removal pass at the end instead of being erased at once.
void CloseAnchor(std::string& out, std::vector<AnchorState>& stack, std::vector<size_t>* dropped = nullptr);
bool IsParagraphishTag(std::string_view name);
std::string MakeMarkdownArtifact(const std::string& page_url, uint32_t status, const std::string& content_type,
                                 const std::string& title, const std::string& text);

// The warning paragraph in front of every extracted page.
extern const char kUntrustedPageNote[];

}  // namespace vt_web
