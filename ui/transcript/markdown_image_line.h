// Lines of a reply that consist of Markdown images and nothing else, with each image's alt text
// and a cleaned target: a local path the transcript can load, or a remote or inline address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace markdown_image_line {

struct ImageRef {
    std::string alt;
    // Never empty in a result.
    std::string target;

    bool operator==(const ImageRef&) const = default;
};

// True when the line holds only images (one entry each, in order); false with `out` empty.
bool Parse(std::string_view line, std::vector<ImageRef>& out);
// "http://", "https://", "data:" or "ftp://" at the start, in any letter case.
bool IsRemoteOrInline(std::string_view target);
// The target as written between the parentheses, made into a usable path.
std::string CleanTarget(std::string_view raw);
// "%" and two hex digits become that byte; any other "%" stays.
std::string PercentDecode(std::string_view text);

}  // namespace markdown_image_line
