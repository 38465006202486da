/*
 * Checks the text form of copy's arguments: source on the first line, destination on the second
 * and an optional overwrite word on the third. Parsing reports problems through an error text in
 * the result, and the quote removal tested at the end explains how paths with spaces come out of
 * it.
 */
#include <gtest/gtest.h>

#include "tools/files/copy_args.h"

namespace {

const char kTooFew[] = "copy needs the source path on line 1 and the destination path on line 2 (optional "
                       "line 3: overwrite). Native calls use {source, destination, overwrite}.";
const char kTooMany[] = "copy takes exactly one source and one destination (plus an optional \"overwrite\" "
                        "line). Copy files one call at a time.";
const char kBothNeeded[] = "copy needs both a source and a destination path.";

TEST(CopyArgs, ParsesTheLineGrammar)
{
    // Blank lines are skipped before counting, so "a.txt" followed by empty lines has too few
    // lines. A quoted empty text does count as a line, and fails later because a path is empty.
    // The third line ignores case and accepts true and false forms; other words are quoted back in
    // the error.
    const struct {
        const char* text;
        const char* source;
        const char* destination;
        bool overwrite;
        const char* error;
    } cases[] = {
        {"a.txt\nb.txt", "a.txt", "b.txt", false, ""},
        {"  a.txt\r\n\n\t b.txt \r\n", "a.txt", "b.txt", false, ""},
        {"\"a b.txt \"\n' dir/c.txt'", "a b.txt", "dir/c.txt", false, ""},
        {"\"a.txt'\nb.txt", "\"a.txt'", "b.txt", false, ""},
        {"a.txt\nb.txt\nOVERWRITE", "a.txt", "b.txt", true, ""},
        {"a.txt\nb.txt\nOverwrite=True\r", "a.txt", "b.txt", true, ""},
        {"a.txt\nb.txt\ntrue", "a.txt", "b.txt", true, ""},
        {"a.txt\nb.txt\nfalse", "a.txt", "b.txt", false, ""},
        {"a.txt\nb.txt\noverwrite=FALSE", "a.txt", "b.txt", false, ""},
        {"a.txt\nb.txt\n  Yes ", "a.txt", "b.txt", false, "copy line 3 may only be \"overwrite\"; got: Yes"},
        {"a.txt\n\"\"", "a.txt", "", false, kBothNeeded},
        {"' '\nb.txt", "", "b.txt", false, kBothNeeded},
        {"", "", "", false, kTooFew},
        {" \n\r\n ", "", "", false, kTooFew},
        {"a.txt\n\n", "", "", false, kTooFew},
        {"a\nb\nc\nd", "", "", false, kTooMany},
        {"a\nb\noverwrite\noverwrite", "", "", false, kTooMany},
    };
    for (const auto& c : cases) {
        const tool_copy::Args args = tool_copy::ParseArgs(c.text);
        EXPECT_EQ(args.error, c.error) << c.text;
        // Paths are compared just for accepted input and for the empty-path error; in the other
        // error rows the path columns are not checked.
        if (args.error.empty() || std::string(c.error) == kBothNeeded) {
            EXPECT_EQ(args.source, c.source) << c.text;
            EXPECT_EQ(args.destination, c.destination) << c.text;
        }
        // Checked for every row, so a rejected text must never leave overwrite switched on.
        EXPECT_EQ(args.overwrite, c.overwrite) << c.text;
    }
}

TEST(CopyArgs, UnquoteRemovesOnePairOfMatchingQuotes)
{
    // Spaces are trimmed outside and inside the quotes. A lone quote stays, since one character
    // cannot be both ends of a pair, and after one pair is removed an inner pair is kept.
    const std::pair<const char*, const char*> cases[] = {
        {" \"x\" ", "x"}, {"'\"x\"'", "\"x\""}, {"\"", "\""}, {"\"x'", "\"x'"}, {"''", ""}, {"\" x \"", "x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(tool_copy::Unquote(in), out) << in;
}

}  // namespace
