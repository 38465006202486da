// Think-span stripping. Quoted or fenced closing tags are left alone: the model is then talking
// about the tag rather than ending its reasoning.
#include "agent/think_strip.h"

#include <string_view>

namespace vt_think {

namespace {

// Removes reasoning spans from model text in two passes, first complete pairs and then a closing
// tag left without an opener. The quote and fence checks apply to the second pass only.
constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

bool IsQuoteByte(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

// An odd count means the position lies inside an open fence.
size_t CountFencesBefore(const std::string& text, size_t limit)
{
    size_t count = 0;
    for (size_t i = text.find("```"); i != std::string::npos && i < limit; i = text.find("```", i + 3))
        ++count;
    return count;
}

}  // namespace

std::string StripThinkBlocks(const std::string& text)
{
    std::string out = text;
    for (;;) {
        const size_t open = out.find(kOpen);
        if (open == std::string::npos)
            break;
        const size_t close = out.find(kClose, open + kOpen.size());
        if (close == std::string::npos) {
            // An opener that is never closed takes the rest of the text with it.
            out.erase(open);
            break;
        }
        out.erase(open, close + kClose.size() - open);
    }

    const size_t last_close = out.rfind(kClose);
    // Everything up to the last stray closing tag is treated as reasoning.
    if (last_close != std::string::npos && CountFencesBefore(out, last_close) % 2 == 0) {
        const size_t end = last_close + kClose.size();
        // A tag at either edge of the text has no neighbour, so a newline stands in.
        const char before = last_close == 0 ? '\n' : out[last_close - 1];
        const char after = end >= out.size() ? '\n' : out[end];
        if (!IsQuoteByte(before) && !IsQuoteByte(after))
            out.erase(0, end);
    }

    // Leading whitespace is trimmed only after a removal; untouched text is returned exactly as
    // given.
    if (out.size() < text.size()) {
        const size_t first = out.find_first_not_of(" \t\r\n");
        out.erase(0, first == std::string::npos ? out.size() : first);
    }
    return out;
}

}  // namespace vt_think
