#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "app/base/gui/os_services.h"
#include "tests/support/gui/gtk_toplevels.h"
#include "tests/support/gui/window_manager.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

// The stream reads the vector's memory in place, so png has to outlive the call. Bytes that do not
// decode give an image whose IsOk is false, which callers check. The PNG handler must be
// registered first, which SetUp does.
wxImage DecodePng(const std::vector<unsigned char>& png)
{
    wxMemoryInputStream in(png.data(), png.size());
    wxImage image;
    image.LoadFile(in, wxBITMAP_TYPE_PNG);
    return image;
}

// The sides differ, 7 by 5, so a swapped width and height would show in the size checks, and red
// stands apart from the other two channels at 220 against 10.
wxImage RedImage()
{
    wxImage image(7, 5);
    image.SetRGB(wxRect(0, 0, 7, 5), 220, 10, 10);
    return image;
}

// Records every message box and launch instead of showing or starting anything.
class OsServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Toolkit errors would open a log window at the next idle pass: collect them instead.
        toolkitLog = std::tmpfile();
        // SetActiveTarget hands back the logger it replaces. It is kept, not deleted, so that
        // TearDown can put it back.
        previousLog = wxLog::SetActiveTarget(new wxLogStderr(toolkitLog));
        wxInitAllImageHandlers();
        frame = new wxFrame(nullptr, wxID_ANY, "owner");
        frame->Show();
        vt_test::PumpEvents(30);
        // The hooks capture this, so they must be cleared before the fixture goes away. Requests
        // are copied into boxes and can be read after the call has returned.
        VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r);
            return wxOK;
        });
        VtSetLauncherHook([this](const std::string& path) {
            launched.push_back(path);
            // Read at the time of each launch, so a test can switch between success and failure
            // without setting the hook again.
            return launchSucceeds;
        });
    }
    void TearDown() override
    {
        VtSetMessageBoxHook({});
        VtSetLauncherHook({});
        frame->Destroy();
        // Restoring the old logger returns the fixture's own, which is deleted here, before the
        // file it writes to is closed.
        delete wxLog::SetActiveTarget(previousLog);
        std::fflush(toolkitLog);
        // The file began empty, so a position of 0 after the flush means nothing was logged during
        // the test.
        EXPECT_EQ(std::ftell(toolkitLog), 0L) << "the toolkit logged an error";
        std::fclose(toolkitLog);
    }

    wxFrame* frame = nullptr;
    std::vector<VtMessageBoxRequest> boxes;
    std::vector<std::string> launched;
    bool launchSucceeds = true;
    FILE* toolkitLog = nullptr;
    wxLog* previousLog = nullptr;
};

}  // namespace

TEST_F(OsServicesTest, ConfirmGoesThroughTheHookAndAnswersYesOrNo)
{
    std::vector<VtConfirmRequest> asked;
    int answer = wxYES;
    // Captures the locals by reference: changing answer below changes the next reply, and the hook
    // has to be cleared before the test returns, because TearDown does not do it.
    VtSetConfirmHook([&](const VtConfirmRequest& r) {
        asked.push_back(r);
        return answer;
    });
    EXPECT_EQ(VtMacConfirm("All messages will be lost.", "Delete this chat?", "Delete",
                           wxICON_WARNING | wxNO_DEFAULT, frame, "Keep"),
              wxYES);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "All messages will be lost.");
    EXPECT_EQ(asked[0].caption, "Delete this chat?");
    EXPECT_EQ(asked[0].affirmative, "Delete");
    EXPECT_EQ(asked[0].negative, "Keep");
    EXPECT_EQ(asked[0].style, wxICON_WARNING | wxNO_DEFAULT);
    EXPECT_EQ(asked[0].parent, frame);

    answer = wxNO;
    EXPECT_EQ(VtMacConfirm("m", "c", "Yes", 0, frame, "No"), wxNO);
    answer = wxCANCEL;  // anything but yes is a no
    EXPECT_EQ(VtMacConfirm("m", "c", "Yes", 0, frame, "No"), wxNO);
    VtSetConfirmHook({});
}

TEST_F(OsServicesTest, ClipboardImageComesBackAsPng)
{
    {
        // The locker opens the clipboard and closes it at the end of the block. The block must end
        // before the image is read back, as the reader needs the clipboard itself. SetData takes
        // ownership of the data object.
        wxClipboardLocker lock;
        ASSERT_TRUE(!!lock);
        ASSERT_TRUE(wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(RedImage()))));
    }
    std::vector<unsigned char> png;
    ASSERT_TRUE(VtMacClipboardImagePng(png));
    ASSERT_GE(png.size(), 8u);
    // A PNG starts with a byte above the ASCII range followed by the letters PNG, so the P is at
    // index 1.
    EXPECT_EQ(png[1], 'P');
    const wxImage image = DecodePng(png);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), wxSize(7, 5));
    EXPECT_EQ(image.GetRed(3, 2), 220);
}

TEST_F(OsServicesTest, ClipboardTiffOnlyImageIsConvertedToPng)
{
    wxMemoryOutputStream tiff;
    ASSERT_TRUE(RedImage().SaveFile(tiff, wxBITMAP_TYPE_TIFF));
    std::vector<char> bytes(tiff.GetSize());
    tiff.CopyTo(bytes.data(), bytes.size());
    {
        wxClipboardLocker lock;
        // Offers image/tiff as the only format, with no bitmap beside it, so the PNG asked for
        // below can only come from a conversion.
        auto* data = new wxCustomDataObject(wxDataFormat("image/tiff"));
        data->SetData(bytes.size(), bytes.data());
        ASSERT_TRUE(wxTheClipboard->SetData(data));
    }
    std::vector<unsigned char> png;
    ASSERT_TRUE(VtMacClipboardImagePng(png));
    const wxImage image = DecodePng(png);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), wxSize(7, 5));
}

TEST_F(OsServicesTest, CopiedFilesAndTextAreNotImages)
{
    const std::string picture = vt_test::MakeTempDir("clip") + "/shot.png";
    ASSERT_TRUE(RedImage().SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG));
    // Marker bytes: when there is no image to return, the caller's vector must keep what it held.
    const std::vector<unsigned char> before = {1, 2, 3};
    std::vector<unsigned char> png = before;
    {
        // Some file managers offer the picture's pixels beside the file list: still a file paste.
        wxClipboardLocker lock;
        auto* files = new wxFileDataObject;
        files->AddFile(wxString::FromUTF8(picture));
        auto* both = new wxDataObjectComposite;
        // The true marks the file list as the preferred format. The composite takes ownership of
        // both parts.
        both->Add(files, true);
        both->Add(new wxBitmapDataObject(wxBitmap(RedImage())));
        ASSERT_TRUE(wxTheClipboard->SetData(both));
        // Proves that a bitmap really is on offer, so the refusal below comes from the file list
        // beside it and not from missing pixels.
        ASSERT_TRUE(wxTheClipboard->IsSupported(wxDF_BITMAP));
    }
    EXPECT_FALSE(VtMacClipboardImagePng(png));
    EXPECT_EQ(png, before);
    {
        wxClipboardLocker lock;
        ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject("just text")));
    }
    EXPECT_FALSE(VtMacClipboardImagePng(png));
    EXPECT_EQ(png, before);
}

TEST_F(OsServicesTest, ClipboardHookStandsInForTheClipboard)
{
    VtSetClipboardImageHook([](std::vector<unsigned char>& out) {
        out = {0x89, 'P', 'N', 'G'};
        return true;
    });
    std::vector<unsigned char> png;
    EXPECT_TRUE(VtMacClipboardImagePng(png));
    EXPECT_EQ(png.size(), 4u);
    // An answer of true without bytes is no image.
    VtSetClipboardImageHook([](std::vector<unsigned char>&) { return true; });
    // The single 7 must survive, which shows that an empty answer is not copied over the caller's
    // data.
    std::vector<unsigned char> untouched = {7};
    EXPECT_FALSE(VtMacClipboardImagePng(untouched));
    EXPECT_EQ(untouched, std::vector<unsigned char>{7});
    VtSetClipboardImageHook({});
}

// The boxes add up through the whole test while launched is cleared halfway, so the indexes into
// boxes count from the first failure.
TEST_F(OsServicesTest, LaunchReportsFailuresAndRefusesPrograms)
{
    const std::string dir = vt_test::MakeTempDir("launch");
    EXPECT_TRUE(VtLaunchPathInOS(frame, dir, "skill folder"));
    EXPECT_EQ(launched, std::vector<std::string>{dir});
    EXPECT_TRUE(boxes.empty());

    launchSucceeds = false;
    EXPECT_FALSE(VtLaunchPathInOS(frame, dir, "models folder"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Could not open the models folder.");
    EXPECT_EQ(boxes[0].caption, "Projects");
    EXPECT_EQ(boxes[0].style, wxOK | wxICON_ERROR);
    EXPECT_EQ(boxes[0].parent, frame);

    // A program or a .desktop entry never reaches the launcher.
    launched.clear();
    launchSucceeds = true;
    const std::string tool = dir + "/tool";
    const std::string entry = dir + "/app.desktop";
    // The script becomes a program through its execute bits, set on the next line. The desktop
    // entry is refused as well, though this test does not set that bit on it.
    ASSERT_TRUE(vt_test::WriteFile(tool, "#!/bin/sh\ntouch pwned\n"));
    ::chmod(tool.c_str(), 0755);
    ASSERT_TRUE(vt_test::WriteFile(entry, "[Desktop Entry]\nExec=sh\n"));
    EXPECT_FALSE(VtLaunchPathInOS(frame, tool, "file"));
    EXPECT_FALSE(VtLaunchPathInOS(frame, entry, "file"));
    EXPECT_TRUE(launched.empty());
    // One box from the failed launch above and one for each of the two refusals, so index 2
    // belongs to the desktop entry.
    ASSERT_EQ(boxes.size(), 3u);
    // Only the first line is compared; what follows it is left open.
    EXPECT_EQ(boxes[2].message.BeforeFirst('\n'), "Could not open the file.");
}

TEST_F(OsServicesTest, ProjectFolderAndInstructions)
{
    const std::string root = vt_test::MakeTempDir("Alpha");
    // An empty root is turned down quietly: no box and no launch, unlike a root that is set but
    // missing on disk.
    EXPECT_FALSE(VtOpenProjectFolderByRoot(frame, ""));
    VtOpenProjectInstructionsByRoot(frame, "");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(launched.empty());

    EXPECT_TRUE(VtOpenProjectFolderByRoot(frame, root));
    ASSERT_FALSE(launched.empty());
    EXPECT_EQ(launched.back(), root);

    // PROJECT.md missing: a warning, and nothing is created.
    VtOpenProjectInstructionsByRoot(frame, root);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, wxString::FromUTF8("PROJECT.md was not found:\n\n" + root + "/PROJECT.md"));
    EXPECT_EQ(boxes[0].caption, "Projects");
    EXPECT_EQ(boxes[0].style, wxOK | wxICON_WARNING);
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(root + "/PROJECT.md")));

    // With the file in place the warning no longer applies, so the failing launcher is what leads
    // to the second box, an error this time.
    ASSERT_TRUE(vt_test::WriteFile(root + "/PROJECT.md", "# Alpha\n"));
    launchSucceeds = false;
    VtOpenProjectInstructionsByRoot(frame, root);
    ASSERT_FALSE(launched.empty());
    EXPECT_EQ(launched.back(), root + "/PROJECT.md");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().message, "Could not open PROJECT.md.");
    EXPECT_EQ(boxes.back().style, wxOK | wxICON_ERROR);

    // The project root itself was deleted.
    boxes.clear();
    const std::string gone = root + "-deleted";
    EXPECT_FALSE(VtOpenProjectFolderByRoot(frame, gone));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, wxString::FromUTF8("The project folder no longer exists:\n\n" + gone));
    EXPECT_EQ(boxes[0].caption, "Project Folder Missing");
    EXPECT_EQ(boxes[0].style, wxOK | wxICON_WARNING);
}

TEST_F(OsServicesTest, SourcesAndWorkflowsFoldersAreRecreated)
{
    const std::string root = vt_test::MakeTempDir("Beta");
    // The trailing slash must not end up doubled: the path launched is expected to have a single
    // one before Sources.
    EXPECT_TRUE(VtOpenProjectSourcesFolderByRoot(frame, root + "/"));
    EXPECT_TRUE(wxDirExists(wxString::FromUTF8(root + "/Sources")));
    ASSERT_FALSE(launched.empty());
    EXPECT_EQ(launched.back(), root + "/Sources");
    EXPECT_TRUE(VtOpenProjectWorkflowsFolderByRoot(frame, root));
    EXPECT_EQ(launched.back(), root + "/Workflows");
    EXPECT_FALSE(VtOpenProjectSourcesFolderByRoot(frame, ""));
    EXPECT_TRUE(boxes.empty());

    launchSucceeds = false;
    EXPECT_FALSE(VtOpenProjectSourcesFolderByRoot(frame, root));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().message, "Could not open the project Sources folder.");

    // A file where the folder should be: it can be neither created nor opened.
    const std::string blocked = vt_test::MakeTempDir("Gamma");
    // The name is taken by a plain file, so making the folder fails and the launcher must not be
    // reached.
    ASSERT_TRUE(vt_test::WriteFile(blocked + "/Workflows", "not a folder"));
    launched.clear();
    EXPECT_FALSE(VtOpenProjectWorkflowsFolderByRoot(frame, blocked));
    EXPECT_TRUE(launched.empty());
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().message,
              wxString::FromUTF8("Could not open or create the project Workflows folder:\n\n" + blocked + "/Workflows"));
    EXPECT_EQ(boxes.back().style, wxOK | wxICON_ERROR);
}

TEST_F(OsServicesTest, DefaultLauncherHandsThePathOverAsOneArgument)
{
    // A stand-in xdg-open first on PATH records its arguments, one per line.
    const std::string bin = vt_test::MakeTempDir("bin");
    const std::string record = bin + "/args.txt";
    // The script writes to a temporary name and then renames it. The test waits for the record to
    // exist, so without the rename it could read a half-written file.
    ASSERT_TRUE(vt_test::WriteFile(bin + "/xdg-open",
                                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record +
                                       ".tmp\" && mv \"" + record + ".tmp\" \"" + record + "\"\n"));
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    wxString path;
    wxGetEnv("PATH", &path);
    wxSetEnv("PATH", wxString::FromUTF8(bin) + ":" + path);
    // Takes away the fixture's recording hook so that the default launcher runs.
    VtSetLauncherHook({});

    // Spaces, quotes and a command substitution in one name: a shell on the way would split or
    // expand it, and the record would no longer be this exact path on one line.
    const std::string dir = vt_test::MakeTempDir("launch") + "/My $(touch pwned) 'notes'";
    ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(dir), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    EXPECT_TRUE(VtLaunchPathInOS(frame, dir, "notes folder"));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return wxFileExists(wxString::FromUTF8(record)); }));
    EXPECT_EQ(vt_test::ReadFile(record), dir + "\n");
    EXPECT_TRUE(boxes.empty());
    wxSetEnv("PATH", path);
}

namespace {

TEST(OsServicesFreeSpace, ReadsTheVolumeUnlessTheHookStandsIn)
{
    EXPECT_GT(VtFreeDiskSpace(vt_test::HomeDir()), 0);
    // A folder not made yet is on the volume of its nearest existing parent.
    EXPECT_GT(VtFreeDiskSpace(vt_test::HomeDir() + "/missing/folder"), 0);
    EXPECT_GT(VtFreeDiskSpace("missing-relative-folder"), 0);
    // The setter returns the hook it replaces, and that one is put back at the end. Both results
    // are long long so that the lambda has a single return type.
    const VtFreeSpaceHook previous =
        VtSetFreeSpaceHook([](const std::string& folder) { return folder == "/models" ? 42LL : -1LL; });
    EXPECT_EQ(VtFreeDiskSpace("/models"), 42);
    // The home folder gave a positive number above; now the hook's -1 comes through unchanged, so
    // the real volume is not consulted.
    EXPECT_EQ(VtFreeDiskSpace(vt_test::HomeDir()), -1);
    VtSetFreeSpaceHook(previous);
}

}  // namespace

// The toolkit's file and folder choosers ask for most of the screen: they open within the window
// they serve, whatever it asked, read back from the real windows on the display. (The choosers are
// GTK's own windows, which the toolkit does not list: they are found and answered through GTK.)
TEST_F(OsServicesTest, FileAndFolderChoosersOpenWithinTheirWindow)
{

    frame->SetSize(720, 520);
    // The window manager applies the new size in its own time, so the outer size is read only
    // after it arrives or three seconds have passed.
    vt_test::PumpUntil([this] { return vt_test::WindowManager::Outer(frame).width >= 720; }, 3000);
    const wxRect owner = vt_test::WindowManager::Outer(frame);
    for (const bool folder : {false, true}) {
        const char* title = folder ? "Choose a folder" : "Choose a file";
        SCOPED_TRACE(title);
        wxRect seen;
        wxDateTime firstSeen;
        wxTimer watch;
        // The chooser call below does not return until the chooser is answered, so the check and
        // the cancel have to run from a timer while it is open.
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (const vt_test::GtkToplevel& shown : vt_test::GtkToplevels()) {
                // Skips other windows and a chooser still at its 1 pixel size, before it has been
                // given a real one.
                if (shown.title != title || shown.frame.width <= 1 || shown.frame.height <= 1)
                    continue;
                seen = shown.frame;
                // Answered once it fits, or after a deadline (a chooser that never fits).
                if (!firstSeen.IsValid())
                    firstSeen = wxDateTime::UNow();
                // With an owner 720 wide, a chooser 900 wide is left open in case it shrinks, then
                // cancelled after three seconds. The size checks below fail in that case instead
                // of the test hanging.
                if ((seen.width <= owner.width && seen.height <= owner.height) ||
                    (wxDateTime::UNow() - firstSeen).GetMilliseconds() > 3000)
                    vt_test::CancelGtkDialog(shown.window);
            }
        });
        watch.Start(50);
        if (folder)
            EXPECT_EQ(VtChooseFolder({frame, title, ""}), wxString());
        else
            EXPECT_TRUE(VtShowFileDialog({frame, title}).empty());
        watch.Stop();
        // Still zero if the timer did not find a chooser with this title.
        ASSERT_GT(seen.width, 1);
        EXPECT_LE(seen.width, owner.width) << seen.width << "x" << seen.height;
        EXPECT_LE(seen.height, owner.height) << seen.width << "x" << seen.height;
        // A lower bound too: for an owner 720 wide the chooser must be at least 360, so shrinking
        // it to almost nothing does not pass.
        EXPECT_GE(seen.width, owner.width / 2) << "a sliver of a chooser";
        EXPECT_GE(seen.height, owner.height / 2) << "a sliver of a chooser";
    }
}
