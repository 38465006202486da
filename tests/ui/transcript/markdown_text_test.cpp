// The Markdown dialect: line kinds, inline spans, fence info and code-box rows.
#include <gtest/gtest.h>

#include "app/base/utf8_scrub.h"
#include "ui/transcript/markdown_text.h"

using namespace vt_markdown;

namespace {

// Checks the Markdown helpers one by one, mostly through tables of input and expected result: line
// kinds, inline spans, fence lines, the rows and width of a code box, and the UTF-8 prefix that is
// complete. Describe turns scanned spans into one string, so that an inline case can be written as
// plain text: each span is wrapped in the marker of its style and followed by a bar, and "a *b* c"
// becomes "a |_b_| c|".
std::string Describe(const std::vector<InlineSpan>& spans)
{
    // Indexed by the numeric value of the style, so the entries must keep the order of the
    // enumerators.
    static const char* kTags[] = {"", "`", "_", "**", "***"};
    std::string out;
    for (const auto& s : spans) {
        out += kTags[static_cast<int>(s.style)];
        out += s.text;
        out += kTags[static_cast<int>(s.style)];
        out += '|';
    }
    return out;
}

TEST(MarkdownLines, BlockKinds)
{
    // A heading has one to six hashes at the very start of the line and then a space; 0 means the
    // line is no heading.
    EXPECT_EQ(GetHeadingLevel("## Setup"), 2);
    EXPECT_EQ(GetHeadingLevel("###### six"), 6);
    EXPECT_EQ(GetHeadingLevel("####### seven"), 0);
    EXPECT_EQ(GetHeadingLevel("##Setup"), 0);
    EXPECT_EQ(GetHeadingLevel("  ## Setup"), 0);
    EXPECT_EQ(GetHeadingLevel("#"), 0);

    // A rule needs at least three marks of one kind, with spaces or tabs allowed around them;
    // "-*-" mixes two kinds.
    for (const char* rule : {"- - -", "***", "___", "  ---  ", "*\t*\t*"}) EXPECT_TRUE(IsHorizontalRule(rule)) << rule;
    for (const char* not_rule : {"-- x", "--", "-*-", "", "***a"}) EXPECT_FALSE(IsHorizontalRule(not_rule)) << not_rule;

    ListItem item;
    ASSERT_TRUE(IsBulletItem("  - item", item));
    EXPECT_EQ(item.indent, 2u);
    // Offsets count from the start of the line: two spaces, the dash and one space put the text at
    // 4.
    EXPECT_EQ(item.textStart, 4u);
    EXPECT_EQ(ListLead(item.indent), 5u);
    EXPECT_TRUE(IsBulletItem("* x", item));
    EXPECT_FALSE(IsBulletItem("-x", item));
    EXPECT_FALSE(IsBulletItem("-", item));
    ASSERT_TRUE(IsNumberedItem("10. done", item));
    EXPECT_EQ(item.textStart, 4u);
    EXPECT_FALSE(IsNumberedItem("10.done", item));
    EXPECT_FALSE(IsNumberedItem(". x", item));
}

TEST(MarkdownInline, Table)
{
    // Underscores inside a word and stars between spaces stay text. An unmatched backtick is kept,
    // whereas the unmatched stars of "**x" disappear.
    const std::pair<const char*, const char*> cases[] = {
        {"my_file_name", "my_file_name|"},
        {"_word_", "_word_|"},
        {"**bold**", "**bold**|"},
        {"***both***", "***both***|"},
        {"2 * 3 = 6", "2 * 3 = 6|"},
        {"use `a` and `b`", "use |`a`| and |`b`|"},
        {"``x``", "x|"},
        {"a `open", "a `open|"},
        {"**x", "x|"},  // the run's second star closes an empty italic span
        {"a *b* c", "a |_b_| c|"},
        {"__b__ and ___c___", "**b**| and |***c***|"},
        {"snake_case_ok and _it_", "snake_case_ok and |_it_|"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Describe(ScanInline(in)), want) << in;
}

TEST(MarkdownInline, ManyUnmatchedMarkersStayPlain)
{
    std::string line(20000, '*');
    for (size_t i = 1; i < line.size(); i += 2) line[i] = 'x';
    auto spans = ScanInline(line);
    std::string joined;
    for (auto& s : spans) joined += s.text;
    EXPECT_FALSE(joined.empty());
}

TEST(CodeFence, FenceInfoTable)
{
    // A colon separates language and file when a likely file name follows: "python:main.py" is
    // split, "c++:notes" stays whole as the language.
    struct Case {
        const char* line;
        const char* language;
        const char* file;
        const char* title;
    } cases[] = {
        {"```python", "python", "", "Python"},
        {"```", "text", "", "Text"},
        {"``` main.py", "main.py", "", "Main.py"},
        {"```python:main.py", "python", "main.py", "Python"},
        {"```{js}", "js", "", "JavaScript"},
        {"```sh title=run.sh", "sh", "run.sh", "Shell"},
        {"```c++:notes", "c++:notes", "", "C++:notes"},
        {"   ```cpp  \r", "cpp", "", "C++"},
        {"```py 'app.py'", "py", "app.py", "Python"},
        {"```json name=\"a b.json\" data.json", "json", "data.json", "JSON"},
        {"```jsx", "jsx", "", "Jsx"},
        {"```x:\"q.txt\"", "x", "q.txt", "X"},
    };
    for (const auto& c : cases) {
        FenceInfo info = FenceInfoOfLine(c.line);
        EXPECT_EQ(info.language, c.language) << c.line;
        EXPECT_EQ(info.fileName, c.file) << c.line;
        // The title comes from the language alone; a name without a special spelling gets a
        // capital first letter, as "jsx" becomes "Jsx".
        EXPECT_EQ(LanguageDisplayName(info.language), c.title) << c.line;
    }
    EXPECT_TRUE(IsCodeFence("  ```"));
    EXPECT_FALSE(IsCodeFence("~~~"));
    EXPECT_FALSE(IsCodeFence("``"));
}

TEST(CodeFence, LikelyFileNames)
{
    for (const char* yes : {"a.py", "my-file_1.tar.gz", "x.ABC123"}) EXPECT_TRUE(IsLikelyFilename(yes)) << yes;
    for (const char* no : {"notes", ".bashrc", "a.", "dir/a.py", "a.py!", "a.abcdefghijk", "", "a b.py"})
        EXPECT_FALSE(IsLikelyFilename(no)) << no;
    // The form is that of a file name; its 122 characters are too many.
    EXPECT_FALSE(IsLikelyFilename(std::string(118, 'a') + ".txt"));
}

TEST(CodeBox, RowsAndPadding)
{
    std::string line(150, 'x');
    auto rows = SplitCodeRow(line);
    // Without a width a row holds 68 bytes, so 150 splits into 68, 68 and 14.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), 68u);
    EXPECT_EQ(rows[1].size(), 68u);
    EXPECT_EQ(rows[2].size(), 14u);
    // A three-byte character straddling byte 68 moves to the next row whole.
    std::string utf = std::string(67, 'a') + "\xE2\x82\xAC" + "b";
    rows = SplitCodeRow(utf);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 67u);
    EXPECT_EQ(rows[1], "\xE2\x82\xAC" "b");
    EXPECT_EQ(CountCodePoints("\xE2\x82\xAC" "b"), 2u);
    EXPECT_EQ(CodeTitlePadding("Python", true), 48u);
    EXPECT_EQ(CodeTitlePadding("Python", false), 52u);
    // A title wider than the box still keeps one column of padding, so the subtraction must not go
    // below that.
    EXPECT_EQ(CodeTitlePadding(std::string(80, 'x'), true), 1u);
    // At 40 columns, 32 fewer than the full 72, the padding also loses 32: 48 becomes 16.
    EXPECT_EQ(CodeTitlePadding("Python", true, 40), 16u);
}

// The box takes the columns the transcript holds, 32 to 72; a long line wraps inside it at a
// space when one falls in the row's second half.
TEST(CodeBox, WidthFollowsTheTranscriptAndRowsBreakBetweenWords)
{
    struct Case {
        int pixels;
        double cell;
        int columns;
    };
    // Whole cells are counted, so 719 pixels at 10 give 71. 100 pixels would give 10 and are
    // raised to 32, 1000 are capped at 72. A zero width or cell size gives 72, which also avoids
    // dividing by zero.
    for (const Case& c : {Case{1000, 10.0, 72}, Case{720, 10.0, 72}, Case{719, 10.0, 71}, Case{500, 10.0, 50},
                          Case{100, 10.0, 32}, Case{0, 10.0, 72}, Case{500, 0.0, 72}})
        EXPECT_EQ(CodeBoxColumnsFor(c.pixels, c.cell), c.columns) << c.pixels << "/" << c.cell;

    // The space stays at the end of its row, so the rows joined give the line again. The first row
    // is 24 bytes, because the next word would pass the limit of 28.
    const auto rows = SplitCodeRow("return first_argument + second_argument + third_argument;", 28);
    EXPECT_EQ(rows, (std::vector<std::string_view>{"return first_argument + ", "second_argument + ",
                                                   "third_argument;"}));
    // A space only in the first half is no place to break: the row is filled.
    const std::string unbroken = "a " + std::string(40, 'b');
    const auto cut = SplitCodeRow(unbroken, 20);
    ASSERT_FALSE(cut.empty());
    // The one space is at byte 1, before the middle of the 20-byte row, so 18 letters follow it.
    EXPECT_EQ(cut.front(), "a " + std::string(18, 'b'));
}

TEST(Utf8, CompletePrefixHoldsBackAnUnfinishedCharacter)
{
    EXPECT_EQ(vt_utf8::CompletePrefix("abc"), 3u);
    // The byte E2 announces three bytes and two are there, so the prefix ends before it, after
    // "a".
    EXPECT_EQ(vt_utf8::CompletePrefix("a\xE2\x82"), 1u);
    EXPECT_EQ(vt_utf8::CompletePrefix("a\xE2\x82\xAC"), 4u);
    EXPECT_EQ(vt_utf8::CompletePrefix("a\xF0\x9F\x98"), 1u);
    EXPECT_EQ(vt_utf8::CompletePrefix("a\xC3"), 1u);
    EXPECT_EQ(vt_utf8::CompletePrefix("a\x80"), 2u);  // a stray continuation byte is not held
    EXPECT_EQ(vt_utf8::CompletePrefix(""), 0u);
}

}  // namespace
