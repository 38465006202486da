// Folding of progress noise: carriage-return redraws, wrapped native error records and
// standard error made only of progress bars.
#include <gtest/gtest.h>

#include "tools/shell_web/progress_fold.h"

namespace {

using namespace vt_progressfold;

TEST(ProgressFold, CollapseCarriageReturns)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},                // only CRLF line ends: byte for byte
        {"a\r\r\nb\r\r", "a\r\r\nb\r\r"},             // CR runs before a line end or the end: untouched
        {"a\r\rb\n", "b\n"},                          // a CR run inside a line still redraws it
        {"10%\r55%\r100%\n", "100%\n"},               // last visible state
        {"a\rb\r", "b"},                              // trailing CR dropped
        {"x\r  \n", "x\n"},                           // an all-blank rewrite keeps the state before it
        {"10%\r100%\r\n", "100%\r\n"},                // a single CRLF kept
        {"plain\n", "plain\n"},
        {"one\ntwo\rthree\nfour", "one\nthree\nfour"},
    };
    for (const auto& [in, want] : cases) {
        std::string text = in;
        CollapseCarriageReturns(text);
        EXPECT_EQ(text, want) << in;
    }
}

TEST(ProgressFold, ProgressLinesAndPercentages)
{
    const std::pair<const char*, bool> lines[] = {
        {" 45%|\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88   | 45/100", true},
        {"100%", true},
        {"##########", true},
        {"##", false},
        {"done 45%", false},
        {"1.2.3", false},
        {"", false},
        {"   ", false},
        {"===== 50%", true},
    };
    for (const auto& [line, want] : lines)
        EXPECT_EQ(IsProgressLine(line), want) << line;
    EXPECT_EQ(LastPercent("at 12.5% then 100%"), "100%");
    EXPECT_EQ(LastPercent("45.5%"), "45.5%");
    EXPECT_EQ(LastPercent("%"), "");
    EXPECT_EQ(LastPercent("none"), "");
}

TEST(ProgressFold, FoldsStderrMadeOnlyOfProgress)
{
    struct Case {
        std::string out, err, want_out, want_err;
    };
    const Case cases[] = {
        {"", "10%\n50%\n100%\n", "[progress output on stderr folded: 3 progress bars, final 10%, 50%, 100%]\n", ""},
        {"done", "###########\n", "done\n[progress output on stderr folded: 1 progress line(s)]\n", ""},
        {"ok\r\n", "100%\n", "ok\r\n[progress output on stderr folded: 1 progress bar, final 100%]\r\n", ""},
        // one ordinary line among the progress lines: nothing changes
        {"", "50%\nerror: disk full\n", "", "50%\nerror: disk full\n"},
        {"x", " \n", "x", " \n"},
    };
    for (const Case& c : cases) {
        std::string out = c.out, err = c.err;
        FoldProgressOnlyStderr(out, err);
        EXPECT_EQ(out, c.want_out) << c.err;
        EXPECT_EQ(err, c.want_err) << c.err;
    }
}

TEST(ProgressFold, UnwrapsOnlyANativeCommandErrorRecord)
{
    const std::string record = "git : fatal: not a git repository\r\n"
                               "At line:1 char:1\r\n"
                               "+ git status\r\n"
                               "+ ~~~~~~~~~~\r\n"
                               "    + CategoryInfo          : NotSpecified: (fatal: not a git repository:String) [], "
                               "RemoteException\r\n"
                               "    + FullyQualifiedErrorId : NativeCommandError\r\n"
                               "\r\n";
    std::string text = record + "after\n";
    UnwrapNativeCommandErrors(text);
    EXPECT_EQ(text, "fatal: not a git repository\r\nafter\n");

    std::string other = record;
    other.replace(other.find(": NativeCommandError"), 20, ": OtherError");
    other += "NativeCommandError mentioned\n";
    const std::string before = other;
    UnwrapNativeCommandErrors(other);
    EXPECT_EQ(other, before);

    std::string noCategory = "tool : message\nAt line:1 char:1\n+ tool\n    + FullyQualifiedErrorId : NativeCommandError\n";
    const std::string kept = noCategory;
    UnwrapNativeCommandErrors(noCategory);
    EXPECT_EQ(noCategory, kept);
}

}  // namespace
