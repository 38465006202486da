// Line splitting of event streams: partial last lines, empty lines and the line-size cut.
#include <gtest/gtest.h>

#include <sstream>

#include "inference/event_stream_lines.h"

namespace {

// Collects lines until the reader ends or reports a cut. The cut line is left out, so the result
// holds just the whole lines before it. cut_seen is set to true but never back to false, so the
// caller must start it at false.
std::vector<std::string> Lines(const std::string& text, size_t max, bool* cut_seen = nullptr)
{
    std::istringstream in(text);
    EventStreamLineReader reader(in);
    std::vector<std::string> out;
    std::string line;
    bool cut = false;
    while (reader.Next(line, max, cut)) {
        if (cut) {
            if (cut_seen)
                *cut_seen = true;
            break;
        }
        out.push_back(line);
    }
    return out;
}

TEST(EventStreamLines, SplitsAtLineFeedsAndKeepsAPartialLastLine)
{
    // Splitting is at the line feed alone, so the carriage return stays on "a".
    EXPECT_EQ(Lines("a\r\n\nb\nlast", 100), (std::vector<std::string>{"a\r", "", "b", "last"}));
    EXPECT_EQ(Lines("a\n", 100), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Lines("", 100), std::vector<std::string>{});
}

TEST(EventStreamLines, CutsOnlyWhenALineOutgrowsTheLimit)
{
    bool cut = false;
    EXPECT_EQ(Lines("12345\nx", 5, &cut), (std::vector<std::string>{"12345", "x"}));
    EXPECT_FALSE(cut);
    // Six bytes exceed the limit of 5, and nothing after the cut is read.
    EXPECT_EQ(Lines("ok\n123456\nnever", 5, &cut), (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(cut);
    const std::string long_line(40000, 'z');  // longer than the reader's own buffer
    EXPECT_EQ(Lines(long_line + "\n", 50000), (std::vector<std::string>{long_line}));
}

}  // namespace
