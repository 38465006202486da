// File cards in a real transcript: the written box, inline saves and what each action does.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/ui/transcript/gui/blocks_fixture.h"

namespace {

using Action = ChatDisplay::FileAction;


TEST_F(BlocksTest, CardsAreWrittenWithTheirActions)
{
    const std::string dir = vt_test::MakeTempDir("cards");
    PresentedFile onDisk;
    onDisk.disk_path = dir + "/report.pdf";
    onDisk.size_bytes = 1024;
    vt_test::WriteFile(onDisk.disk_path, "%PDF");
    display->PresentFile(onDisk);
    EXPECT_EQ(Text(), "\xE2\x94\x8C PDF " + [] {
        std::string dashes;
        for (int i = 0; i < 41; ++i)
            dashes += "\xE2\x94\x80";
        return dashes;
    }() + "\xE2\x94\x90\n"
          "\xE2\x94\x82 report.pdf  \xE2\x80\xA2  PDF document  \xE2\x80\xA2  1.0 KB" + std::string(44 - 38, ' ') +
          " \xE2\x94\x82\n"
          "\xE2\x94\x82 " + std::string(44, ' ') + " \xE2\x94\x82\n"
          "\xE2\x94\x82 [Open]  [Save As...]  [Open Folder]" + std::string(44 - 35, ' ') + " \xE2\x94\x82\n"
          "\xE2\x94\x94" + [] {
              std::string dashes;
              for (int i = 0; i < 46; ++i)
                  dashes += "\xE2\x94\x80";
              return dashes;
          }() + "\xE2\x94\x98");
    const auto& chips = display->GetFileChipRegions();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].action, Action::Open);
    EXPECT_EQ(Range(chips[0].start, chips[0].end), "[Open]");
    EXPECT_EQ(Range(chips[1].start, chips[1].end), "[Save As...]");
    EXPECT_EQ(Range(chips[2].start, chips[2].end), "[Open Folder]");
    EXPECT_EQ(StyleAt(chips[1].start).GetTextColour(), display->GetActionColour());
    EXPECT_EQ(StyleAt(chips[1].start).GetFontStyle(), wxFONTSTYLE_ITALIC);

    // Inline files: without a context only Save As; with one they are saved under a counting name.
    PresentedFile inline1;
    inline1.display_name = "data.csv";
    inline1.content = "a,b\n";
    display->Clear();
    display->PresentFile(inline1);
    ASSERT_EQ(display->GetFileChipRegions().size(), 1u);
    EXPECT_EQ(display->GetFileChipRegions()[0].action, Action::SaveAs);

    const std::string folder = dir + "/generated";
    display->SetFilePersistenceContext(folder, 5);
    display->PresentFile(inline1);
    display->PresentFile(inline1);
    EXPECT_EQ(vt_test::ReadFile(folder + "/5_0_data.csv"), "a,b\n");
    EXPECT_TRUE(std::filesystem::exists(folder + "/5_1_data.csv"));
    EXPECT_EQ(display->GetFileChipRegions().back().file.disk_path, folder + "/5_1_data.csv");
    EXPECT_EQ(inline1.disk_path, "");

    // Neither content nor path: three lines, no actions.
    display->Clear();
    PresentedFile nothing;
    nothing.display_name = "ghost.bin";
    display->PresentFile(nothing);
    EXPECT_TRUE(display->GetFileChipRegions().empty());
    const std::string bare = Text();
    EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 2);
}

TEST_F(BlocksTest, CardActionsOpenSafelyAndSaveAs)
{
    const std::string dir = vt_test::MakeTempDir("actions");
    PresentedFile photo;
    photo.disk_path = dir + "/photo.png";
    vt_test::WriteFile(photo.disk_path, "png bytes");
    display->PresentFile(photo);
    const auto chips = display->GetFileChipRegions();
    ASSERT_EQ(chips.size(), 3u);

    display->HandleFileChipClick(0);  // Open
    display->HandleFileChipClick(2);  // Open Folder
    EXPECT_EQ(launched, (std::vector<std::string>{photo.disk_path, dir}));
    EXPECT_TRUE(boxes.empty());

    // The file became runnable after the card was written: refused, explained, never launched.
    ::chmod(photo.disk_path.c_str(), 0755);
    display->HandleFileChipClick(0);
    EXPECT_EQ(launched.size(), 2u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Open File: Vantorell doesn't open this type of file directly. Use [Open Folder] and open it "
                        "from the file manager if you trust it.");

    // Save As copies the file on disk, or writes inline content; a failure is reported.
    saveTo = dir + "/copy.png";
    display->HandleFileChipClick(1);
    ASSERT_EQ(fileDialogs.size(), 1u);
    EXPECT_TRUE(fileDialogs[0].save);
    EXPECT_EQ(fileDialogs[0].title, "Save file");
    EXPECT_EQ(fileDialogs[0].defaultName, "photo.png");
    EXPECT_EQ(vt_test::ReadFile(saveTo), "png bytes");

    PresentedFile inlineText;
    inlineText.display_name = "a/b.txt";
    inlineText.content = "typed";
    display->PresentFile(inlineText);
    vt_test::WriteFile(dir + "/existing.txt", "old");
    saveTo = dir + "/existing.txt";
    display->HandleFileChipClick(display->GetFileChipRegions().size() - 1);
    EXPECT_EQ(vt_test::ReadFile(saveTo), "typed");

    saveTo = dir + "/no/such/folder/x.txt";
    display->HandleFileChipClick(display->GetFileChipRegions().size() - 1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Save file: Could not write:\n" + saveTo);
}

// [Open Folder] hands the folder to the desktop's opener; when no file manager takes it (the
// opener ends with a failure, or is not there at all) the window says so and where the folder is.
TEST_F(BlocksTest, OpenFolderSaysWhereTheFolderIsWhenNoFileManagerTakesIt)
{
    const std::string dir = vt_test::MakeTempDir("folder");
    PresentedFile report;
    report.disk_path = dir + "/report.txt";
    vt_test::WriteFile(report.disk_path, "text");
    display->PresentFile(report);
    const size_t openFolder = display->GetFileChipRegions().size() - 1;
    ASSERT_EQ(display->GetFileChipRegions()[openFolder].action, Action::OpenFolder);

    const std::string marker = vt_test::MakeTempDir("opened") + "/opened.txt";
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const VtLauncherHook previous = VtSetLauncherHook(nullptr);
    const struct {
        const char* name;
        const char* script;  // the xdg-open on PATH; null: none at all
        bool told;
    } cases[] = {
        // The scripted openers take a second, as a real one does, so the pointer can be seen at
        // work; a missing opener fails at once and may end its busy pointer before the click returns.
        {"a file manager takes it", "#!/bin/sh\n/bin/sleep 1\nprintf '%s' \"$1\" > '%MARKER%'\n", false},
        {"no method available", "#!/bin/sh\n/bin/sleep 1\nexit 3\n", true},
        {"no opener installed", nullptr, true},
    };
    const std::string told = "Open Folder: No file manager could be started. The folder is at " + dir + ".";
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vt_test::UseOpenerScript(c.script, marker));
        display->HandleFileChipClick(openFolder);
        if (c.script)
            EXPECT_TRUE(wxIsBusy());  // the pointer says an opener is at work
        if (c.told) {
            ++expected;
            ASSERT_TRUE(vt_test::PumpUntil([&] { return boxes.size() >= expected; }, 15000));
            EXPECT_EQ(boxes.back(), told);
        } else {
            ASSERT_TRUE(vt_test::PumpUntil([&] { return !vt_test::ReadFile(marker).empty(); }, 15000));
            EXPECT_EQ(vt_test::ReadFile(marker), dir);
        }
        EXPECT_TRUE(vt_test::PumpUntil([] { return !wxIsBusy(); }, 15000));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    VtSetLauncherHook(previous);
    EXPECT_EQ(boxes, std::vector<std::string>(expected, told));
}

}  // namespace
