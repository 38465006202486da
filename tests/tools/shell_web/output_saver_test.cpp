// Saving oversized output: the inline limits, the file names in the ToolOutputs lane, the
// preview and its cap, and the slug.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/server_manager.h"
#include "tests/support/test_env.h"
#include "tools/shell_web/output_saver.h"
#include "app/base/path_text.h"

namespace {

// Checks when command output stays inline and when it is written to a file and replaced by a
// preview. The fixture derives a chat's folders, and its tests pass a stream by reference to the
// saver, then compare the stream, the list of presented files and the bytes on disk. The numbered
// lines built here end in a newline, so a shorter run is a prefix of a longer one with the same
// prefix text, and expected previews can be cut out of it. The last test needs no folder and
// checks the text helpers on their own.
std::string Lines(int count, const std::string& prefix = "line ")
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

class OutputSaver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A chat's Workspace: every test saves into its own chat's ToolOutputs folder.
        cwd_ = vt_test::MakeTempDir("root") + "/Chats/2026-12-14_saver_0badcafe/Workspace";
        std::filesystem::create_directories(cwd_);
        folder_ = ServerManager::ConversationLaneDirForCwd(cwd_, "ToolOutputs");
        // The lane is a sibling of Workspace inside the chat's folder, not a child of it. A
        // mismatch ends the test here, since the expected paths are built from this value.
        ASSERT_EQ(folder_, std::filesystem::path(cwd_).parent_path().string() + "/ToolOutputs");
    }
    std::string cwd_;
    std::string folder_;
};

TEST_F(OutputSaver, InlineLimits)
{
    // Sits on both limits at once: 16264 + 120 = 16384 bytes, in 120 lines. One more byte passes
    // the size limit and also starts a 121st line.
    const std::string exact = std::string(16384 - 120, 'x') + std::string(120, '\n');
    EXPECT_TRUE(StreamFitsInline(exact));
    EXPECT_FALSE(StreamFitsInline(exact + "y"));
    // Only 376 bytes, so the line count alone makes it too large.
    EXPECT_FALSE(StreamFitsInline(Lines(121, "")));
    EXPECT_TRUE(StreamFitsInline(Lines(120, "")));

    CmdResult result;
    std::string stream = exact;
    ExternalizeOneStreamLocal(result, stream, cwd_, "cmd", "stdout", false);
    EXPECT_EQ(stream, exact);
    EXPECT_TRUE(result.presented_files.empty());
}

TEST_F(OutputSaver, SavesUnderFreeNamesWithHeadAndTailPreview)
{
    // The space and the slash before tmp become one underscore, and the hyphens stay. The saver
    // then appends the stream's name and the extension.
    const std::string stem = SafeOutputStemLocal("ls -la /tmp", "powershell_output");
    CmdResult result;
    std::string stream = Lines(500);
    ExternalizeOneStreamLocal(result, stream, cwd_, stem, "stdout", false);
    const std::string path = folder_ + "/ls_-la_tmp_stdout.txt";
    ASSERT_EQ(result.presented_files.size(), 1u);
    EXPECT_EQ(result.presented_files[0].disk_path, path);
    EXPECT_EQ(result.presented_files[0].display_name, "ls_-la_tmp_stdout.txt");
    EXPECT_EQ(result.presented_files[0].language, "text");
    EXPECT_EQ(result.presented_files[0].line_count, 500);
    EXPECT_EQ(vt_test::ReadFile(path), Lines(500));
    const std::string want = "Large output saved to " + path + ".\nShowing preview of 500 captured lines.\n\n" +
                             Lines(80) + "\n[... 390 lines omitted; open " + path +
                             " for full captured output ...]\n\n" + Lines(500).substr(Lines(470).size());
    EXPECT_EQ(stream, want);

    // A fresh copy is needed because the first call replaced its stream with the preview. The name
    // is now taken, so the number goes after the stream's name, and the result gains a second
    // entry.
    std::string again = Lines(500);
    ExternalizeOneStreamLocal(result, again, cwd_, stem, "stdout", false);
    ASSERT_EQ(result.presented_files.size(), 2u);
    EXPECT_EQ(result.presented_files[1].disk_path, folder_ + "/ls_-la_tmp_stdout_2.txt");
}

TEST_F(OutputSaver, CappedStreamAndShortPreviews)
{
    CmdResult result;
    // 110 lines stay under the line limit, but their 22332 bytes exceed 16384. As 80 + 30 = 110,
    // head and tail meet and nothing is omitted.
    std::string capped = Lines(110, std::string(200, 'z'));
    ExternalizeOneStreamLocal(result, capped, cwd_, "x", "stderr", true);
    ASSERT_EQ(result.presented_files.size(), 1u);
    const std::string saved = vt_test::ReadFile(result.presented_files[0].disk_path);
    // The cap notice is added to the saved file but is not counted in the 110 captured lines.
    EXPECT_EQ(saved, Lines(110, std::string(200, 'z')) +
                         "\n[Vantorell output capture cap reached; additional output was discarded.]\n");
    EXPECT_NE(capped.find("Showing preview of 110 captured lines. Output hit the capture cap; the saved file "
                          "contains the captured portion.\n\n"),
              std::string::npos);
    const std::string lastLine = std::string(200, 'z') + "110\n";
    EXPECT_NE(capped.find(lastLine), std::string::npos);  // all 110 shown

    // One 20000-byte line is shown whole; a 4 MiB one is clamped to the preview budget.
    std::string one(20000, 'a');
    ExternalizeOneStreamLocal(result, one, cwd_, "one", "stdout", false);
    EXPECT_NE(one.find("Showing preview of 1 captured line.\n\n" + std::string(20000, 'a') + "\n"), std::string::npos);
    std::string huge = "\xc3\xa9" + std::string(4194300, 'b');
    // The three-byte sign fills bytes 32766 to 32768, so a cut after 32768 bytes would keep just
    // two of them. The total is 2 + 4194300 + 3 = 4194305 bytes, the figure in the clamp note.
    huge.insert(32766, "\xe2\x82\xac");
    ExternalizeOneStreamLocal(result, huge, cwd_, "huge", "stdout", false);
    EXPECT_LT(huge.size(), 33000u);
    EXPECT_NE(huge.find(" ...[line clamped: 4194305 bytes; the saved file has it all]\n"), std::string::npos) << huge.size();
    const size_t clampAt = huge.find(" ...[line clamped");
    // Had part of the sign been kept, its bytes would stand right before the note instead of two
    // plain letters.
    EXPECT_EQ(huge.substr(clampAt - 2, 2), "bb");  // the euro sign is not cut in half
}

TEST_F(OutputSaver, StreamStaysWhenNothingCanBeWritten)
{
    // A file where the folder should be: nothing can be created inside it.
    std::filesystem::create_directories(std::filesystem::path(folder_).parent_path());
    ASSERT_TRUE(vt_test::WriteFile(folder_, "not a folder"));
    CmdResult result;
    // 200 lines exceed the inline limit, so a save is attempted. When it fails, the full text must
    // remain, as there is no file to point to.
    std::string stream = Lines(200);
    ExternalizeOneStreamLocal(result, stream, cwd_, "x", "stdout", false);
    EXPECT_EQ(stream, Lines(200));
    EXPECT_TRUE(result.presented_files.empty());
}

TEST(OutputStem, Slugs)
{
    EXPECT_EQ(SafeOutputStemLocal("Make Build/All", "f"), "make_build_all");
    EXPECT_EQ(SafeOutputStemLocal("___", "fallback"), "fallback");
    // Nothing usable is left of the accented letters and punctuation, so the fallback is returned,
    // as for underscores alone.
    EXPECT_EQ(SafeOutputStemLocal("\xc3\xa9\xc3\xa9 !!", "powershell_output"), "powershell_output");
    const std::string longCmd(60, 'q');
    const std::string stem = SafeOutputStemLocal(longCmd, "powershell_output");
    EXPECT_EQ(stem, std::string(48, 'q'));
    // The 55 characters are cut to 48, which drops the whole suffix and gives the same stem again.
    EXPECT_EQ(SafeOutputStemLocal(stem + "_stdout", "tool_output"), std::string(48, 'q'));
    EXPECT_EQ(vt_path::Join("", "n"), "n");
    EXPECT_EQ(vt_path::Join("/a/", "n"), "/a/n");
    EXPECT_EQ(vt_path::Join("/a", "n"), "/a/n");
    // The carriage return goes with its line end, an empty line in the middle is kept, and the
    // final newline does not begin another line.
    EXPECT_EQ(SplitLinesLocal("a\r\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLinesLocal("").empty());
}

}  // namespace
