/*
 * Checks how earlier directory listings are recovered from the chat history. The fixture stores
 * tool blocks in a ChatHistory, either from a real ListDirectory call or written by hand, and
 * CollectRecentLsListings turns them back into folders and names, newest first. Names come from
 * the rows saved in the block, and some blocks without usable rows are filled by reading the
 * folder from disk. The last tests cover the parser for Get-ChildItem commands and the recursive
 * name search, both used for old PowerShell blocks.
 */
#include <gtest/gtest.h>

#include "conversation/chat_history.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/ls.h"
#include "tools/files/recent_listings.h"

namespace {

class RecentListingsTest : public ::testing::Test {
protected:
    // Lists `arg` with the real ls body and stores the block as the conversation does.
    void AddLs(const std::string& arg)
    {
        const LsResult r = ListDirectory(arg, ws.ctx);
        // The echoed command is the only place the folder argument is kept, so it must have the
        // form the collector parses.
        AddBlock("ls", arg.empty() ? "/ls" : "/ls " + arg, r);
    }
    void AddBlock(const std::string& tool, const std::string& echo, const FileToolResult& r)
    {
        history.AddToolResultMessage(
            "", ChatHistory::FormatToolBlockAsUserMessage(tool, echo, r.body, r.error, r.chips, r.body_language, {}),
            {});
    }
    // Returns just the folders, in the order the collector gives them.
    std::vector<std::string> Folders(size_t max = 3)
    {
        std::vector<std::string> out;
        for (const LsListing& l : CollectRecentLsListings(history, ws.cwd, max))
            out.push_back(l.folder);
        return out;
    }

    vt_test::ChatWorkspace ws;
    ChatHistory history;
};

TEST_F(RecentListingsTest, NewestListingsFirstAtMostThree)
{
    for (const char* folder : {"one", "two", "three", "four"})
        ws.Write(std::string(folder) + "/" + folder + ".txt", "x");
    AddLs("one");
    AddLs("two");
    // The command here is "/lsx", in a plain user message. If it counted, "four" would appear
    // again between "three" and "two".
    history.AddUserMessage("[tool: ls]\n> /lsx four\n\n```\nfour.txt  1 B\n```\n", "", {});
    AddLs("three");
    history.AddAssistantMessage("done", "model");
    AddLs("four");
    // "one" falls out because three newer listings fill the limit.
    EXPECT_EQ(Folders(), (std::vector<std::string>{ws.cwd + "/four", ws.cwd + "/three", ws.cwd + "/two"}));
    EXPECT_TRUE(Folders(0).empty());

    const auto listings = CollectRecentLsListings(history, ws.cwd, 1);
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].names, (std::vector<std::string>{"four.txt"}));
}

TEST_F(RecentListingsTest, NamesComeFromTheSavedRows)
{
    ws.Write("Music/song.mp3", std::string(4000, 's'));
    std::filesystem::create_directories(ws.cwd + "/Music/Albums");
    // The block has extra spaces around the argument, a directory row with a trailing slash, a
    // truncation note and a status line. Only the two entry rows give names, and the slash is
    // removed.
    history.AddToolResultMessage("", "[tool: ls]\n> /ls   Music  \n\n```\nsong.mp3    3.9 KB  2024-03-14 21:05\n"
                                     "Albums/                 2024-03-14 21:05\n\n[... truncated: showing 2 of 9 "
                                     "entries ...]\n```\n\n[status: 9 entries]", {});
    const auto listings = CollectRecentLsListings(history, ws.cwd, 3);
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].folder, ws.cwd + "/Music");
    EXPECT_EQ(listings[0].names, (std::vector<std::string>{"song.mp3", "Albums"}));
}

TEST_F(RecentListingsTest, ACutListingKeepsTheNamesItShows)
{
    // Starting at 1000 gives all names the same width, so name order equals number order.
    for (int i = 0; i < 100; ++i)
        ws.Write("many/f" + std::to_string(1000 + i), "");
    ws.ctx.context_tokens = 3000;
    AddLs("many");
    const auto listings = CollectRecentLsListings(history, ws.cwd, 3);
    ASSERT_EQ(listings.size(), 1u);
    // The small context cut the listing to 80 rows. The folder still holds 100 files, so a count
    // of 80 shows that the names come from the block and not from disk.
    ASSERT_EQ(listings[0].names.size(), 80u);
    EXPECT_EQ(listings[0].names.front(), "f1000");
    EXPECT_EQ(listings[0].names.back(), "f1079");
}

TEST_F(RecentListingsTest, EmptyAndStaleListingsFallBackOrAreSkipped)
{
    std::filesystem::create_directories(ws.cwd + "/later");
    AddLs("later");  // empty when listed: the hint rows are no names
    ws.Write("later/new.txt", "x");
    ws.Write("gone/x.txt", "x");
    AddLs("gone");
    // The block for "gone" still has a saved name, but its folder no longer exists, so the listing
    // is skipped.
    std::filesystem::remove_all(ws.cwd + "/gone");
    history.AddToolResultMessage("", "[tool: ls]\n> /ls\n\n[output]\n(no output)\n\n[status: 0 entries]", {});
    history.AddToolResultMessage("", "[tool: ls]\n> /ls later\n\n```\n(empty directory)\n```\n", {});

    const auto listings = CollectRecentLsListings(history, ws.cwd, 3);
    // Both listings of "later" are kept, so repeats of one folder are not joined. Both were empty
    // when saved and now take new.txt from disk. The "/ls" block without output adds nothing.
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[0].names, (std::vector<std::string>{"new.txt"}));
    EXPECT_EQ(listings[1].folder, ws.cwd + "/later");
    EXPECT_EQ(listings[1].names, (std::vector<std::string>{"new.txt"}));
}

TEST_F(RecentListingsTest, GetChildItemCommands)
{
    // The rows show which words are option values: -File takes none, so "Docs" is the path, while
    // -Depth takes the "2" before "Photos". A -Path wins over earlier positional words, in any
    // letter case. A pipe ends the command unless it is quoted, and "ls" is not accepted as a name
    // for it.
    const struct {
        std::string command;
        bool accepted;
        std::string path;
        std::string filter;
        bool recurse;
    } cases[] = {
        {"Get-ChildItem -Path 'C:\\Music' -Filter *.mp3 -Recurse | Select-Object Name", true, "C:\\Music", "*.mp3",
         true},
        {"gci Docs -File", true, "Docs", "", false},
        {"dir -Depth 2 Photos", true, "Photos", "", false},
        {"Get-ChildItem -Path:Reports", true, "Reports", "", false},
        {"GCI \"My Files\" Other -path Later", true, "Later", "", false},
        {"gci -Filter:*.txt 'a|b'", true, "a|b", "*.txt", false},
        {"ls Music", false, "", "", false},
        {"   ", false, "", "", false},
    };
    for (const auto& c : cases) {
        // A fresh spec for each row keeps values of one command from showing up in the next.
        PowerShellGciSpec spec;
        EXPECT_EQ(ExtractGetChildItemSpec(c.command, spec), c.accepted) << c.command;
        if (!c.accepted)
            continue;
        EXPECT_EQ(spec.path, c.path) << c.command;
        EXPECT_EQ(spec.filter, c.filter) << c.command;
        EXPECT_EQ(spec.recurse, c.recurse) << c.command;
    }
}

TEST_F(RecentListingsTest, RecursiveSearchesForOldPowerShellBlocks)
{
    ws.Write("Tunes/My Song.mp3", "x");
    ws.Write("Tunes/deep/SONG two.flac", "x");
    ws.Write("Tunes/deep/other.txt", "x");
    std::vector<std::string> names;
    // The quotes around the filter are stripped and letter case is ignored. Files in subfolders
    // come back relative to the start folder, as in "deep/SONG two.flac".
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(ws.cwd + "/Tunes", "'*song*'", names));
    // Directory order is not fixed, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"My Song.mp3", "deep/SONG two.flac"}));
    // A filter is matched against names, so one containing a slash is refused.
    EXPECT_FALSE(EnumerateDirectoryEntryNamesRecursiveFiltered(ws.cwd + "/Tunes", "a/b", names));

    // The saved block is empty, so the search runs again on disk. The plain word "song" matches
    // anywhere in a name, like "*song*".
    history.AddToolResultMessage("", "[tool: powershell]\n> gci Tunes -Recurse -Filter song\n\n```\n```\n", {});
    auto listings = CollectRecentLsListings(history, ws.cwd, 3);
    ASSERT_EQ(listings.size(), 1u);
    std::sort(listings[0].names.begin(), listings[0].names.end());
    EXPECT_EQ(listings[0].names, (std::vector<std::string>{"My Song.mp3", "deep/SONG two.flac"}));

    history.AddToolResultMessage("", "[tool: powershell]\n> gci Tunes\n", {});
    listings = CollectRecentLsListings(history, ws.cwd, 3);
    ASSERT_EQ(listings.size(), 2u);
    // The newer command has no -Recurse, so the folder "deep" itself is listed instead of the file
    // inside it.
    std::sort(listings[0].names.begin(), listings[0].names.end());
    EXPECT_EQ(listings[0].names, (std::vector<std::string>{"My Song.mp3", "deep"}));
}

}  // namespace
