// Helpers shared by the variable card and the demotion code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varstore {

// One line of a text: its offset and length, without the LF and a CR right before it.
struct LineSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The first `most` lines of `text`; text after the last LF is a line, a final LF starts none.
std::vector<LineSpan> SplitLineSpans(std::string_view text, size_t most);

// `n`, or the start of the multi-byte character that begins before `n` and would end after it.
size_t ClampToUtf8Boundary(std::string_view bytes, size_t n);

// The text after the last of `separators` in `hint`, trailing whitespace ignored.
std::string_view LastWordOf(std::string_view hint, std::string_view separators);

// The lower-case extension (with its dot) of the hint's last word; empty when it has none, it is
// longer than 8 bytes or it holds a path separator.
std::string ExtensionOfHint(std::string_view hint);

}  // namespace varstore
