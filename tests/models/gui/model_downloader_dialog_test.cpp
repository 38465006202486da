// The Download Models dialog and the first-run welcome on a real display, with the scripted
// HTTPS server playing the model-hosting site and the vendor site.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

#include "app/base/gui/os_services.h"
#include "models/download_wording.h"
#include "models/gui/model_downloader_dialog.h"
#include "models/model_catalog.h"
#include "models/model_events.h"
#include "server/server_manager.h"
#include "tests/models/model_https_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

using vt_test::WebExchange;

// The object stays open until the last line, which adds the starter flag or just the brace. The
// description "About <name>." is what an idle row shows as its status. The large-download test
// replaces the digits 2000000, so the size written here and that test must change together.
std::string Entry(const std::string& name, const std::string& file, bool starter, const std::string& mmproj = "")
{
    std::string e = R"({"name":")" + name + R"(","tag":"Tag","description":"About )" + name +
                    R"(.","author":"harlowen","repo":"Model-GGUF","file":")" + file + R"(","sizeBytes":2000000)";
    if (!mmproj.empty())
        e += R"(,"mmproj":")" + mmproj + R"(","mmprojSizeBytes":1000000)";
    return e + (starter ? R"(,"starter":true})" : "}");
}

std::string Doc(const std::vector<std::string>& entries)
{
    std::string models;
    for (const auto& e : entries)
        models += (models.empty() ? "" : ",") + e;
    return R"({"schema":1,"models":[)" + models + "]}";
}

// The size covers the four-byte GGUF mark as well; a size below 4 would cut into the mark.
std::string Gguf(size_t size, char fill = 'm')
{
    std::string body = "GGUF";
    body.resize(size, fill);
    return body;
}

// Follows symbolic links and is true for folders as well as files.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Names of a folder and its direct subfolders, "sub/name" for the latter.
std::vector<std::string> Tree(const std::string& dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened, such as a missing one, gives an empty list and no failure.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            names.push_back(name);
            // opendir fails on a plain file, so the inner listing runs just for subfolders.
            if (DIR* s = ::opendir((dir + "/" + name).c_str())) {
                while (dirent* f = ::readdir(s))
                    if (std::string(f->d_name) != "." && std::string(f->d_name) != "..")
                        names.push_back(name + "/" + f->d_name);
                ::closedir(s);
            }
        }
        ::closedir(d);
    }
    // readdir returns names in no fixed order; sorting lets tests compare the list with a literal.
    std::sort(names.begin(), names.end());
    return names;
}

// A real click on a button, through the display's input.
void Click(wxWindow* button)
{
    // Aims at the middle of the button in screen coordinates, so the window must be on screen and
    // uncovered. The click arrives as an ordinary input event: its handler runs once events are
    // processed, which is why callers pump events afterwards or click from a timer inside a modal
    // loop.
    wxUIActionSimulator sim;
    sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    sim.MouseClick();
}

// Holds what a dialog test needs: the scripted server, an empty models folder, the theme and a
// record of message boxes. A test writes its catalogue and routes first and then creates the
// dialog, which reads the cached catalogue while it is constructed.
class ModelDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(https.Start());
        models = ServerManager::GetModelsDir();
        std::filesystem::remove_all(models);  // each case starts with an empty models folder
        ::mkdir(ServerManager::GetDataDir().c_str(), 0700);
        // Message boxes are answered with OK and recorded as "caption: message", so no real box
        // can block the event loop.
        previousBox = VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r.caption.utf8_string() + ": " + r.message.utf8_string());
            return wxID_OK;
        });
    }
    // The hook captures this fixture, so the earlier one has to be back before the fixture is
    // destroyed.
    void TearDown() override { VtSetMessageBoxHook(previousBox); }

    // Writes the cache file that the dialog loads. It affects dialogs created later, or an open
    // one when its OnCatalogRefreshed runs.
    void UseCatalog(const std::string& doc) { ASSERT_TRUE(vt_test::WriteFile(vt_model_catalog::CatalogCachePath(), doc)); }
    // The handler holds its own copy of the body, so the caller's string may go away. Serving a
    // path again replaces its earlier answer, which the retry test relies on.
    void ServeFile(const std::string& file, const std::string& body)
    {
        https.Route("/harlowen/Model-GGUF/resolve/main/" + file,
                    [body](WebExchange& ex) { ex.Respond(200, "", body); });
    }
    // The index is the position in the catalogue and not on the screen; displayOrder maps between
    // the two.
    static wxString Status(ModelDownloaderDialog& d, int index)
    {
        return d.modelRows[static_cast<size_t>(index)].statusText->GetLabel();
    }
    static wxString ButtonLabel(ModelDownloaderDialog& d, int index)
    {
        return d.modelRows[static_cast<size_t>(index)].actionButton->GetLabel();
    }
    // Handles the event at once, without queueing, so the next line can check its effect. The int
    // carries the download's generation, and the text of a progress event is "received|total".
    static void Post(ModelDownloaderDialog& d, wxEventType type, int generation, const wxString& text, long extra = 0)
    {
        vt::WorkerEvent event(type);
        event.SetInt(generation);
        event.SetString(text);
        event.SetExtraLong(extra);
        d.ProcessWindowEvent(event);
    }

    vt_models_test::ModelHttps https;
    std::string models;
    std::vector<std::string> boxes;
    VtMessageBoxHook previousBox;
    ThemeData theme = ThemeManager::GetDarkTheme();
};

TEST_F(ModelDownloaderTest, FirstRunDownloadsModelAndProjectorAndClosesItself)
{
    // The starter is second in the catalogue, so the first-run order has to move it to the top.
    UseCatalog(Doc({Entry("Other", "Other.gguf", false), Entry("Model", "Model-Q4.gguf", true, "mmproj-Model-f16.gguf")}));
    // This body is 3145728 bytes although the catalogue says 2000000, and the download still
    // succeeds: the listed size is not held against what arrives.
    const std::string model = Gguf(3 << 20);
    const std::string projector = Gguf(300000, 'p');
    ServeFile("Model-Q4.gguf", model);
    ServeFile("mmproj-Model-f16.gguf", projector);

    ModelDownloaderDialog dialog(nullptr, &theme, true);
    EXPECT_EQ(dialog.GetTitle(), "Welcome to Vantorell");
    ASSERT_EQ(dialog.displayOrder, (std::vector<int>{1, 0}));
    wxTimer press;
    // ShowModal does not return until the dialog closes, so the click has to come from a timer
    // that fires inside its loop.
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { Click(dialog.modelRows[1].actionButton); });
    press.StartOnce(300);
    // The watchdog only ends a loop that would otherwise hang the test.
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // 4242 is neither the OK nor the Cancel code, so a timeout shows up as a failed check on
        // the return value.
        if (dialog.IsModal())
            dialog.EndModal(4242);
    });
    watchdog.StartOnce(30000);
    const int code = dialog.ShowModal();
    watchdog.Stop();

    // In first-run mode a finished download ends the dialog by itself; nothing in the test closes
    // it on success.
    EXPECT_EQ(code, wxID_OK);
    EXPECT_EQ(code, 5100);
    // The folder takes the model's file name without .gguf, and the projector is stored beside the
    // model.
    EXPECT_EQ(dialog.completedModelPath, models + "/Model-Q4/Model-Q4.gguf");
    EXPECT_TRUE(dialog.anyDownloaded);
    EXPECT_EQ(vt_test::ReadFile(models + "/Model-Q4/Model-Q4.gguf"), model);
    EXPECT_EQ(vt_test::ReadFile(models + "/Model-Q4/mmproj-Model-f16.gguf"), projector);
    // Comparing the full tree also shows that no temporary file was left behind.
    EXPECT_EQ(Tree(models), (std::vector<std::string>{"Model-Q4", "Model-Q4/Model-Q4.gguf",
                                                      "Model-Q4/mmproj-Model-f16.gguf"}));
    EXPECT_EQ(Status(dialog, 1), wxString::FromUTF8("\u2713 Downloaded successfully"));
    EXPECT_EQ(ButtonLabel(dialog, 1), wxString::FromUTF8("\u2713 Downloaded"));
    EXPECT_FALSE(dialog.modelRows[1].actionButton->IsEnabled());
    // One request for the model and one for the projector.
    EXPECT_EQ(https.Server().RequestCountForHost("huggingface.co"), 2);
}

TEST_F(ModelDownloaderTest, RowOrderAndStartersFollowTheMode)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= 5; ++i)
        entries.push_back(Entry("M" + std::to_string(i), "M" + std::to_string(i) + ".gguf", false));
    UseCatalog(Doc(entries));
    for (bool firstRun : {true, false}) {
        ModelDownloaderDialog dialog(nullptr, &theme, firstRun);
        EXPECT_EQ(dialog.GetTitle(), firstRun ? "Welcome to Vantorell" : "Download Models");
        // A parsed catalogue keeps one starter; the order rule takes any number.
        dialog.catalog[2].starter = true;
        // With two starters set, BuildDisplayOrder has to run before PopulateList, which creates
        // the rows from that order. In first-run mode the starters come first and both groups keep
        // their catalogue order, giving 2, 4, 0, 1, 3; in normal mode the flag moves nothing.
        dialog.catalog[4].starter = true;
        dialog.BuildDisplayOrder();
        dialog.PopulateList();
        EXPECT_EQ(dialog.displayOrder, firstRun ? (std::vector<int>{2, 4, 0, 1, 3}) : (std::vector<int>{0, 1, 2, 3, 4}));
        for (int i = 0; i < 5; ++i) {
            const auto& row = dialog.modelRows[static_cast<size_t>(i)];
            const bool marked = firstRun && (i == 2 || i == 4);
            // Outside first-run mode a starter gets no label, even though its flag is set.
            ASSERT_EQ(row.starterLabel != nullptr, marked) << i;
            if (marked)
                EXPECT_EQ(row.starterLabel->GetLabel(), "Start here");
        }
        EXPECT_EQ(dialog.modelRows[2].titleLabel->GetLabel(), wxString::FromUTF8("M3  \u2022  Tag"));
        // Rows are laid out top to bottom in display order.
        const int y3 = dialog.modelRows[2].rowPanel->GetPosition().y;
        const int y1 = dialog.modelRows[0].rowPanel->GetPosition().y;
        // In first-run mode M3 is at the top and M1 third, so M3 has the smaller y; in normal mode
        // M1 is above it.
        EXPECT_EQ(y3 < y1, firstRun);
    }
}

TEST_F(ModelDownloaderTest, GetVisionFetchesOnlyTheProjectorAlsoOnRetry)
{
    UseCatalog(Doc({Entry("Model", "Model-Q4.gguf", false, "mmproj-Model-f16.gguf")}));
    // The model file is there before the dialog opens but its projector is not, which is what
    // turns the button into "Get vision".
    ASSERT_TRUE(vt_test::WriteFile(models + "/Model-Q4/Model-Q4.gguf", "GGUF existing"));
    https.Route("/harlowen/Model-GGUF/resolve/main/mmproj-Model-f16.gguf",
                [](WebExchange& ex) { ex.Respond(500, "", "down"); });
    ModelDownloaderDialog dialog(nullptr, &theme, false);
    dialog.Show();
    EXPECT_EQ(ButtonLabel(dialog, 0), "Get vision");
    // The size is that of the projector alone: 1000000 / 1024 = 976.6 KB.
    EXPECT_EQ(Status(dialog, 0), "Model downloaded; vision component missing (976.6 KB). Text chat works now.");
    Click(dialog.modelRows[0].actionButton);
    // Waits for both signs of the end, the released row and the new label, so that the second
    // click cannot meet a download still in progress.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog.activeRow == -1 && ButtonLabel(dialog, 0) == "Retry"; }));
    EXPECT_EQ(Status(dialog, 0), "Error: Server returned HTTP 500 Internal Server Error");
    EXPECT_EQ(dialog.modelRows[0].statusText->GetForegroundColour(), wxColour(200, 60, 60));

    ServeFile("mmproj-Model-f16.gguf", Gguf(5000, 'p'));
    Click(dialog.modelRows[0].actionButton);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog.modelRows[0].downloaded; }));
    // The old content shows that the model on disk was not fetched again or overwritten.
    EXPECT_EQ(vt_test::ReadFile(models + "/Model-Q4/Model-Q4.gguf"), "GGUF existing");
    EXPECT_EQ(vt_test::ReadFile(models + "/Model-Q4/mmproj-Model-f16.gguf"), Gguf(5000, 'p'));
    // The failed attempt and the retry, one request each.
    EXPECT_EQ(https.Server().RequestCountForHost("huggingface.co"), 2);
    // The text sought is the end of a request line for the model itself; the projector's line ends
    // in "f16.gguf HTTP" and does not match.
    for (const auto& seen : https.Server().Requests())
        EXPECT_EQ(seen.head.find("Model-Q4.gguf HTTP"), std::string::npos);
    EXPECT_TRUE(dialog.completedModelPath.empty());  // normal mode
    dialog.Hide();
}

// One click never starts a download over 4 GB: the user confirms it, seeing its size (as its row
// gives it) and the free space, and a "Cancel" starts nothing.
TEST_F(ModelDownloaderTest, ALargeDownloadIsConfirmedWithItsSizeAndTheFreeSpace)
{
    std::string big = Entry("Huge", "Huge-Q4.gguf", false);
    // Replaces the seven digits of the default size. 19600000000 / 1073741824 = 18.25, shown as
    // 18.3 GB.
    big.replace(big.find("2000000"), 7, "19600000000");
    UseCatalog(Doc({big, Entry("Small", "Small-Q4.gguf", false)}));
    ServeFile("Small-Q4.gguf", Gguf(3000));
    std::vector<std::string> asked;
    int answer = wxNO;
    // Answers the question with No and records it. The hook refers to local variables, so the
    // previous one is put back before the test ends.
    const VtConfirmHook previous = VtSetConfirmHook([&](const VtConfirmRequest& r) {
        asked.push_back(r.caption.utf8_string() + ": " + r.message.utf8_string());
        return answer;
    });
    ModelDownloaderDialog dialog(nullptr, &theme, false);
    dialog.Show();
    int huge = -1, small = -1;
    // Rows are found by name. A name other than "Huge" counts as the small one, which holds for a
    // catalogue of these two.
    for (size_t i = 0; i < dialog.catalog.size(); ++i)
        (dialog.catalog[i].name == "Huge" ? huge : small) = static_cast<int>(i);
    ASSERT_GE(huge, 0);
    ASSERT_GE(small, 0);
    Click(dialog.modelRows[static_cast<size_t>(huge)].actionButton);
    // Nothing is meant to start, so there is no condition to wait for; a short pump gives the
    // click time to be handled.
    vt_test::PumpEvents(100);
    ASSERT_EQ(asked.size(), 1u);
    // The row and the question give the same figure in the same unit.
    EXPECT_EQ(dialog.modelRows[static_cast<size_t>(huge)].sizeLabel->GetLabel(), "18.3 GB");
    // The check stops before the free space, which differs between machines; the closing question
    // is checked separately.
    EXPECT_EQ(asked[0].rfind("Large Download: Huge is an 18.3 GB download.\nFree space on the drive: ", 0), 0u)
        << asked[0];
    EXPECT_NE(asked[0].find("\n\nDownload it now?"), std::string::npos);
    EXPECT_EQ(dialog.activeRow, -1);
    // The question comes before any network traffic, so after a No the server has seen no request.
    EXPECT_EQ(https.Server().RequestCountForHost("huggingface.co"), 0);

    // A small model starts at once.
    Click(dialog.modelRows[static_cast<size_t>(small)].actionButton);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog.modelRows[static_cast<size_t>(small)].downloaded; }));
    // Still the one question from before: the small download did not ask.
    EXPECT_EQ(asked.size(), 1u);
    VtSetConfirmHook(previous);
    dialog.Hide();
}

TEST_F(ModelDownloaderTest, EventsOfOtherStagesCancelARefreshAndASecondClick)
{
    UseCatalog(Doc({Entry("A", "A.gguf", false), Entry("B", "B.gguf", false)}));
    https.Route("/harlowen/Model-GGUF/resolve/main/A.gguf", [](WebExchange& ex) {
        // Announces 10000000 bytes, sends 70000 and then holds the connection, so the download
        // stays in progress at 0.7 percent, shown as 0%.
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + Gguf(70000));
        ex.WaitForStop(std::chrono::seconds(60));
    });
    ModelDownloaderDialog dialog(nullptr, &theme, false);
    dialog.Show();
    // Idle: a stray event changes nothing.
    Post(dialog, wxEVT_DOWNLOAD_ERROR, 0, "stray");
    EXPECT_EQ(ButtonLabel(dialog, 0), "Download");
    EXPECT_EQ(Status(dialog, 0), "About A.");

    Click(dialog.modelRows[0].actionButton);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Status(dialog, 0).Contains("(0%)"); })) << Status(dialog, 0);
    // The received amount depends on timing, so just the fixed end is compared; 10000000 / 1048576
    // gives 9.5 MB.
    EXPECT_TRUE(Status(dialog, 0).EndsWith(" KB / 9.5 MB  (0%)")) << Status(dialog, 0);
    EXPECT_EQ(ButtonLabel(dialog, 0), "Cancel");
    EXPECT_TRUE(dialog.modelRows[0].progressGauge->IsShown());
    const int generation = dialog.downloadGeneration;
    // With a total of 0 the size is unknown, and the row shows the received bytes without a
    // percentage.
    Post(dialog, wxEVT_DOWNLOAD_PROGRESS, generation, "5|0", 0);
    EXPECT_EQ(Status(dialog, 0), "5 B downloaded");
    // Events of an earlier generation must not touch the row. No events are pumped between these
    // calls, so the text can come from nowhere but the posted ones.
    Post(dialog, wxEVT_DOWNLOAD_PROGRESS, generation - 1, "7|100", 7);
    Post(dialog, wxEVT_DOWNLOAD_ERROR, generation - 1, "old");
    EXPECT_EQ(Status(dialog, 0), "5 B downloaded");

    // A second download while one runs is refused with a notice.
    Click(dialog.modelRows[1].actionButton);
    vt_test::PumpEvents(50);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Download in Progress: Please wait for the current download to finish\nor cancel it before "
                        "starting another.");

    // A refresh during a download is dropped, and not applied later.
    UseCatalog(Doc({Entry("C", "C.gguf", false)}));
    // The new list is already in the cache, yet the rows must stay as they are while one of them
    // is downloading.
    dialog.OnCatalogRefreshed();
    EXPECT_EQ(dialog.catalog.size(), 2u);

    // Cancel: back to Download, the temporary file goes.
    Click(dialog.modelRows[0].actionButton);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return ButtonLabel(dialog, 0) == "Download"; }));
    EXPECT_EQ(Status(dialog, 0), "About A.");
    EXPECT_FALSE(dialog.modelRows[0].progressGauge->IsShown());
    EXPECT_EQ(dialog.activeRow, -1);
    // The temporary file may disappear a little after the button has changed, so this waits. The
    // model's own folder stays, empty.
    EXPECT_TRUE(vt_test::PumpUntil([&] { return Tree(models) == std::vector<std::string>{"A"}; }));
    // The refresh dropped earlier was not kept back for the end of the download.
    EXPECT_EQ(dialog.catalog.size(), 2u);
    // A changed list now rebuilds the rows.
    dialog.OnCatalogRefreshed();
    ASSERT_EQ(dialog.catalog.size(), 1u);
    EXPECT_EQ(dialog.modelRows[0].titleLabel->GetLabel(), wxString::FromUTF8("C  \u2022  Tag"));
    dialog.Hide();
}

TEST_F(ModelDownloaderTest, ClosingDuringADownloadLeavesNoPartialFile)
{
    UseCatalog(Doc({Entry("A", "A.gguf", false)}));
    https.Route("/harlowen/Model-GGUF/resolve/main/A.gguf", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + Gguf(70000));
        ex.WaitForStop(std::chrono::seconds(60));
    });
    // A leftover of a process that no longer runs is cleared when the dialog opens.
    const pid_t gone = ::fork();
    // The child leaves through _exit so that it does not run the exit handlers and cleanup
    // inherited from the test process.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // The name carries the id of the process that wrote the file. The child has ended and been
    // waited for, so its id no longer belongs to a running process.
    const std::string stale = models + "/A/A.gguf.download." + std::to_string(gone) + ".1";
    ASSERT_TRUE(vt_test::WriteFile(stale, "GGUF partial"));

    auto* dialog = new ModelDownloaderDialog(nullptr, &theme, true);
    // The leftover is already gone when the constructor returns, before any event is handled.
    EXPECT_FALSE(Exists(stale));
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { Click(dialog->modelRows[0].actionButton); });
    start.StartOnce(300);
    wxTimer close;
    // Checks again every 50 ms until the row shows a percentage, so the dialog closes in the
    // middle of a transfer and not before it has begun.
    close.Bind(wxEVT_TIMER, [&](wxTimerEvent& e) {
        if (dialog->activeRow != -1 && Status(*dialog, 0).Contains("%"))
            dialog->Close();
        else
            close.StartOnce(50);
    });
    close.StartOnce(400);
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (dialog->IsModal())
            dialog->EndModal(4242);
    });
    watchdog.StartOnce(30000);
    const int code = dialog->ShowModal();
    watchdog.Stop();
    EXPECT_EQ(code, wxID_CANCEL);
    EXPECT_EQ(code, 5101);
    EXPECT_TRUE(dialog->completedModelPath.empty());
    // Created with new so that the dialog can be destroyed here, before the check that its partial
    // file is gone.
    delete dialog;
    EXPECT_TRUE(vt_test::PumpUntil([&] { return Tree(models) == std::vector<std::string>{"A"}; }));
}

TEST_F(ModelDownloaderTest, ANewCatalogueFromTheSiteRebuildsTheRows)
{
    UseCatalog(Doc({Entry("A", "A.gguf", false)}));
    const std::string fresh = Doc({Entry("A", "A.gguf", false), Entry("B", "B.gguf", false)});
    // The dialog asks for a newer catalogue on its own once created, so the route must be in place
    // first.
    https.Route("/catalog.json", [fresh](WebExchange& ex) { ex.Respond(200, "", fresh); });
    // Without a theme the rows take the fallback colours.
    ModelDownloaderDialog dialog(nullptr, nullptr, false);
    // No events have been handled yet, so the rows still come from the cached list.
    EXPECT_EQ(dialog.catalog.size(), 1u);
    EXPECT_EQ(dialog.modelRows[0].statusText->GetForegroundColour(), wxColour(128, 128, 128));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog.catalog.size() == 2; }));
    ASSERT_EQ(dialog.modelRows.size(), 2u);
    EXPECT_EQ(dialog.modelRows[1].titleLabel->GetLabel(), wxString::FromUTF8("B  \u2022  Tag"));
    // The downloaded text is stored in the cache unchanged, byte for byte.
    EXPECT_EQ(vt_test::ReadFile(vt_model_catalog::CatalogCachePath()), fresh);
    EXPECT_EQ(https.Server().RequestCountForHost("vantorell.invalid"), 1);
}

TEST(ModelDownloadWording, BytesAndHardwareWording)
{
    // A negative count stands for an unknown size.
    EXPECT_EQ(FormatBytes(-1), "?");
    EXPECT_EQ(FormatBytes(0), "0 B");
    EXPECT_EQ(FormatBytes(1023), "1023 B");
    EXPECT_EQ(FormatBytes(1024), "1.0 KB");
    EXPECT_EQ(FormatBytes(1536), "1.5 KB");
    // The LL suffix matters: 2048 << 30 is 2 to the power of 41 and would overflow a 32-bit int.
    EXPECT_EQ(FormatBytes(2048LL << 30), "2.0 TB");
    EXPECT_EQ(FormatBytes(12100000000), "11.3 GB");
    // The VRAM figure becomes a larger Mac memory size: 6 gives 8, 10 gives 16 and 145 gives 256.
    // Just the first such phrase in a text is reworded, and a number too long to convert leaves
    // the text as it was.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Requires 145+ GB VRAM.", "Requires a Mac with 256 GB+ of memory."},
        {"Needs 6+ GB VRAM.", "Needs a Mac with 8 GB+ of memory."},
        {"Needs 10+ GB VRAM.", "Needs a Mac with 16 GB+ of memory."},
        {"Needs 10+ GB VRAM. Requires 20+ GB VRAM.", "Needs a Mac with 16 GB+ of memory. Requires 20+ GB VRAM."},
        {"Runs on CPU or minimal VRAM.", "Runs on any Apple silicon Mac."},
        {"Tiny. Runs on integrated GPUs and 8 GB laptops.", "Tiny. Runs on any Apple silicon Mac, including 8 GB models."},
        {"Needs 123456789012345678901234567890+ GB VRAM.", "Needs 123456789012345678901234567890+ GB VRAM."},
        {"Plain text.", "Plain text."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VtMacWording(c.in), c.out) << c.in;
}

}  // namespace
