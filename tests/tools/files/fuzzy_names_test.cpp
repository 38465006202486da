/*
 * Checks the string steps behind fuzzy file-name lookup: cleaning a pasted argument, splitting it
 * into words, and ranking candidate names against those words. The cases pass literal strings, so
 * no files are needed. Ranking cases go through Matched, which turns the returned indices back
 * into names, so that both the selection and its order are compared.
 */
#include <gtest/gtest.h>

#include "tools/files/fuzzy_names.h"

namespace {

std::vector<std::string> Matched(const std::string& query, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (size_t i : FuzzyMatchBasenames(query, names))
        out.push_back(names[i]);
    return out;
}

TEST(FuzzyNames, CleaningArguments)
{
    EXPECT_EQ(StripMatchingQuotes("  'a b'  "), "a b");
    // Quotes come off as an equal pair: mixed ones stay, and a lone quote does not count as both
    // ends.
    EXPECT_EQ(StripMatchingQuotes("\"a b'"), "\"a b'");
    EXPECT_EQ(StripMatchingQuotes("'"), "'");
    EXPECT_EQ(StripMatchingQuotes("\"\""), "");

    // A row needs both the size and a name to be recognised. Without 48213 it stays whole, and
    // with nothing after the size just the outer blanks go.
    const std::pair<std::string, std::string> rows[] = {
        {"-a----  3/14/2024  9:05 PM  48213 report.pdf", "report.pdf"},
        {"C:\\Users\\ann\\Music\\ -a---- 1/2/2024 3:04 PM 1234 song.mp3", "C:\\Users\\ann\\Music\\song.mp3"},
        {"  'notes/plan.md'  ", "notes/plan.md"},
        {"-a----  3/14/2024  9:05 PM  report.pdf", "-a----  3/14/2024  9:05 PM  report.pdf"},
        {"-a----  3/14/2024  9:05 PM  48213 ", "-a----  3/14/2024  9:05 PM  48213"},
    };
    for (const auto& [row, expected] : rows)
        EXPECT_EQ(StripCopiedPowerShellListingColumns(row), expected) << row;

    // Long model arguments skip the patterns (the regex engine recurses per character).
    const std::string long_row = "3/14/2024 9:05 PM 1 " + std::string(200000, 'x');
    EXPECT_EQ(StripCopiedPowerShellListingColumns("'" + long_row + "'"), long_row);
}

TEST(FuzzyNames, WordsAndStopWords)
{
    EXPECT_EQ(NormalizeForFuzzyText("Bohemian_Rhapsody (Live).MP3"), "bohemian rhapsody live mp3");
    EXPECT_EQ(NormalizeForFuzzyText("...a--b..."), "a b");
    // Bytes outside ASCII act as separators, so only the middle T survives from the first word.
    EXPECT_EQ(NormalizeForFuzzyText("\xC3\x89T\xC3\x89.txt"), "t txt");
    EXPECT_EQ(NormalizeForFuzzyText(""), "");
    EXPECT_EQ(TokenizeFuzzyQuery("play bohemian rhapsody"), (std::vector<std::string>{"bohemian", "rhapsody"}));
    EXPECT_EQ(TokenizeFuzzyQuery("open the file"), (std::vector<std::string>{"open", "the", "file"}));
    EXPECT_TRUE(TokenizeFuzzyQuery("?!--").empty());
}

TEST(FuzzyNames, RanksShortestNamesFirst)
{
    EXPECT_EQ(Matched("play bohemian rhapsody",
                      {"Rhapsody in Blue.mp3", "Bohemian Rhapsody (Live Aid 1985).mp3", "Bohemian Rhapsody.mp3"}),
              (std::vector<std::string>{"Bohemian Rhapsody.mp3", "Bohemian Rhapsody (Live Aid 1985).mp3"}));
    // Both names have eight characters, and the tie keeps their input order; alphabetical order
    // would put mp3s.txt first.
    EXPECT_EQ(Matched("mp3", {"song.mp3", "notes.txt", "mp3s.txt"}),
              (std::vector<std::string>{"song.mp3", "mp3s.txt"}));
    EXPECT_EQ(Matched("the song", {"the song.mp3", "song.mp3"}), (std::vector<std::string>{"the song.mp3"}));
    // Only the last path component counts, so a folder named q is no match.
    EXPECT_EQ(Matched("q", {"sub/q.md", "q/other.md"}), (std::vector<std::string>{"sub/q.md"}));
    // Six names match and five come back.
    EXPECT_EQ(Matched("a", {"a1", "a2", "a3", "a4", "a5", "a6"}),
              (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5"}));
    EXPECT_TRUE(Matched("...", {"a.txt"}).empty());
    EXPECT_TRUE(Matched("", {"a.txt"}).empty());
}

}  // namespace
