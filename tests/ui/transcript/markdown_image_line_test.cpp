// Image-only lines of a reply and their cleaned targets.
#include <gtest/gtest.h>

#include "ui/transcript/markdown_image_line.h"

using markdown_image_line::ImageRef;

namespace {

// Runs single lines through the image parser and checks the helpers that classify and decode
// targets. A line yields images when nothing but images and white space stands on it; otherwise
// the result is false and the list is empty.
TEST(MarkdownImageLine, ParseTable)
{
    struct Case {
        const char* line;
        std::vector<ImageRef> images;
    } cases[] = {
        {"![chart](out/chart.png)", {{"chart", "out/chart.png"}}},
        {"  ![a](x.png)   ![b](y.png)  ", {{"a", "x.png"}, {"b", "y.png"}}},
        {"![a](x.png) see above", {}},
        {"see ![a](x.png)", {}},
        {"![](shot (1).png)", {{"", "shot (1).png"}}},
        {"![a](<my file.png>)", {{"a", "my file.png"}}},
        {"![a](pic.png \"A title\")", {{"a", "pic.png"}}},
        {"![a](\"quoted.png\")", {{"a", "\"quoted.png\""}}},
        {"![a](my%20pic.png)", {{"a", "my pic.png"}}},
        {"![a](100%.png)", {{"a", "100%.png"}}},
        {"![a](FILE:///tmp/x.png)", {{"a", "/tmp/x.png"}}},
        {"![a]()", {}},
        {"![a](   )", {}},
        {"![]", {}},
        {"![ spaced alt ](a.png)", {{"spaced alt", "a.png"}}},
        {"![a](x.png)![b](y.png", {}},
    };
    for (const auto& c : cases) {
        // The stale entry proves that Parse empties the list, also when it rejects the line.
        std::vector<ImageRef> out{{"stale", "stale"}};
        EXPECT_EQ(markdown_image_line::Parse(c.line, out), !c.images.empty()) << c.line;
        EXPECT_EQ(out, c.images) << c.line;
    }
}

TEST(MarkdownImageLine, RemoteOrInline)
{
    for (const char* yes : {"http://a/b.png", "HTTPS://x", "data:image/png;base64,AA", "ftp://h/f"})
        EXPECT_TRUE(markdown_image_line::IsRemoteOrInline(yes)) << yes;
    // A bare "//" has no scheme, and a scheme followed by one slash or none does not count as
    // remote.
    for (const char* no : {"//host/a.png", "/tmp/a.png", "https:/x", "ftps:x"})
        EXPECT_FALSE(markdown_image_line::IsRemoteOrInline(no)) << no;
    // Both cases of hex digit decode, while "%zz" and the final "%" are no valid escapes and stay
    // as written.
    EXPECT_EQ(markdown_image_line::PercentDecode("a%2Fb%2fc%zz%"), "a/b/c%zz%");
    EXPECT_EQ(markdown_image_line::PercentDecode("a+b"), "a+b");
}

}  // namespace
