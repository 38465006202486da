// Attachments in a real window against the stand-in llama-server: files dropped on the window's
// drop targets, an image and a long text pasted with Ctrl+V, files picked through the file-dialog
// hook, chips with thumbnails, a × click, and the request the server received.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/mstream.h>
#include <wx/uiaction.h>
#include <wx/wrapsizer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "attachments/attachment_manager.h"
#include "attachments/gui/attachment_chip.h"
#include "conversation/image_data_uri.h"
#include "server/server_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"

using vt_main_test::ChatTurnTest;

namespace {

std::string PngBytes(int width, int height, unsigned char red)
{
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), red, 40, 90);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

bool Drop(wxWindow* target, const std::string& path)
{
    auto* drop = dynamic_cast<wxFileDropTarget*>(target->GetDropTarget());
    if (!drop)
        return false;
    wxArrayString files;
    files.Add(wxString::FromUTF8(path));
    return drop->OnDropFiles(10, 10, files);
}

std::vector<AttachmentChip*> Chips(MyFrame* f)
{
    std::vector<AttachmentChip*> chips;
    for (wxWindow* child : Internals(f).inputWidgets.chipsPanel->GetChildren())
        if (auto* chip = dynamic_cast<AttachmentChip*>(child))
            chips.push_back(chip);
    return chips;
}

class AttachmentsWindowTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        requestLog = UseStandInServer(R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["Seen."], "finish_reason": "stop", "done": true}})");
    }

    // The last user message of the last chat request the stand-in logged.
    Poco::JSON::Object::Ptr LastUserMessage()
    {
        std::istringstream lines(vt_test::ReadFile(requestLog));
        std::string line, last;
        while (std::getline(lines, line))
            if (line.find("\"body\"") != std::string::npos)
                last = line;
        Poco::JSON::Parser parser;
        const auto entry = parser.parse(last).extract<Poco::JSON::Object::Ptr>();
        Poco::JSON::Parser bodyParser;
        const auto body = bodyParser.parse(entry->getValue<std::string>("body")).extract<Poco::JSON::Object::Ptr>();
        const auto messages = body->getArray("messages");
        for (size_t i = messages->size(); i-- > 0;) {
            auto m = messages->getObject(static_cast<unsigned>(i));
            if (m->getValue<std::string>("role") == "user")
                return m;
        }
        return nullptr;
    }

    std::string requestLog;
};

}  // namespace

TEST_F(AttachmentsWindowTest, DropPastePickChipsAndSend)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    Internals(f).agentMode = false;

    const std::string src = vt_test::MakeTempDir("attach-src");
    ASSERT_TRUE(vt_test::WriteFile(src + "/report.pdf", "%PDF-1.4\n%%EOF\n"));
    ASSERT_TRUE(vt_test::WriteFile(src + "/notes.md", std::string(20000, 'n')));
    ASSERT_TRUE(vt_test::WriteFile(src + "/photo.png", PngBytes(30, 600, 200)));
    ASSERT_TRUE(vt_test::WriteFile(src + "/small.txt", "tiny"));
    ASSERT_TRUE(vt_test::WriteFile(src + "/data.csv", "a,b\n1,2\n"));

    // Drops on each of the three targets the window installed.
    EXPECT_TRUE(Drop(f, src + "/report.pdf"));
    EXPECT_TRUE(Drop(Internals(f).inputWidgets.panel, src + "/notes.md"));
    EXPECT_TRUE(Drop(Internals(f).inputWidgets.input, src + "/photo.png"));
    EXPECT_TRUE(Shows(f, "PDF Imported")) << Transcript(f);
    EXPECT_TRUE(Shows(f, "Text file Imported")) << Transcript(f);
    const std::string cwd = Internals(f).ResolveCurrentCwd();
    EXPECT_EQ(vt_test::ReadFile(cwd + "/report.pdf"), "%PDF-1.4\n%%EOF\n");

    // Ctrl+V with an image on the real clipboard, then with a long text.
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    {
        wxImage image(40, 20);
        image.SetRGB(wxRect(0, 0, 40, 20), 10, 200, 10);
        wxClipboardLocker lock;
        ASSERT_TRUE(!!lock);
        wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(image)));
    }
    vt_test::PumpEvents(30);
    sim.Char('V', wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).attachmentManager->m_attachments.size() == 4; }));
    EXPECT_EQ(Internals(f).attachmentManager->m_attachments[3].name, "clipboard_image.png");
    {
        wxClipboardLocker lock;
        wxTheClipboard->SetData(new wxTextDataObject(wxString(13000, 'x')));
    }
    vt_test::PumpEvents(30);
    sim.Char('V', wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).attachmentManager->m_attachments.size() == 5; }));
    EXPECT_EQ(Composer(f), "") << "a long paste leaves the draft alone";
    EXPECT_EQ(Internals(f).attachmentManager->m_attachments[4].name.rfind("Pasted-text-", 0), 0u);

    // Two files through the picker's hook.
    VtSetFileDialogHook([&](const VtFileDialogRequest& r) {
        EXPECT_TRUE(r.multiple);
        EXPECT_NE(r.wildcard.Find("*.JPG"), wxNOT_FOUND);
        return std::vector<wxString>{wxString::FromUTF8(src + "/small.txt"), wxString::FromUTF8(src + "/data.csv")};
    });
    wxCommandEvent click(wxEVT_BUTTON, Internals(f).inputWidgets.attachButton->GetId());
    Internals(f).inputWidgets.attachButton->GetEventHandler()->ProcessEvent(click);
    ASSERT_EQ(Internals(f).attachmentManager->m_attachments.size(), 7u);
    EXPECT_TRUE(boxes.empty());

    // Seven chips, the images with thumbnails; a click on the × of "small.txt" removes it after the event.
    vt_test::PumpEvents(20);
    std::vector<AttachmentChip*> chips = Chips(f);
    ASSERT_EQ(chips.size(), 7u);
    EXPECT_TRUE(Internals(f).inputWidgets.chipsPanel->IsShown());
    EXPECT_TRUE(chips[2]->HasCover());
    EXPECT_TRUE(chips[3]->HasCover());
    EXPECT_FALSE(chips[0]->HasCover());
    const wxRect close = chips[5]->CloseHitRect();
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(wxPoint(close.x + close.width / 2, close.y + close.height / 2));
    up.SetEventObject(chips[5]);
    chips[5]->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(Internals(f).attachmentManager->m_attachments.size(), 7u);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).attachmentManager->m_attachments.size() == 6; }));
    EXPECT_EQ(Internals(f).attachmentManager->GetFileNames()[5], "data.csv");
    EXPECT_EQ(Chips(f).size(), 6u);

    // Send: the images first in attach order, then the text with the blocks in send order.
    Type(f, "Describe these");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);
    EXPECT_TRUE(Internals(f).attachmentManager->m_attachments.empty()) << Transcript(f);
    EXPECT_FALSE(Internals(f).inputWidgets.chipsPanel->IsShown());

    const Poco::JSON::Object::Ptr user = LastUserMessage();
    ASSERT_TRUE(user);
    const Poco::JSON::Array::Ptr parts = user->getArray("content");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ(parts->getObject(0)->getValue<std::string>("type"), "image_url");
    EXPECT_EQ(parts->getObject(1)->getValue<std::string>("type"), "image_url");
    // The builder sends the saved files; their pixels tell which is which (tall photo, wide paste).
    const std::string text = parts->getObject(2)->getValue<std::string>("text");
    const size_t csv = text.find("[Attached CSV: data.csv]");
    const size_t pdf = text.find("[Attached PDF: report.pdf]\nSafe pdf_extract_text tool argument: report.pdf\n");
    const size_t large = text.find("[Attached large text file: notes.md]");
    const size_t pasted = text.find("[File: Pasted-text-");
    const size_t typed = text.find("Describe these");
    EXPECT_LT(csv, pdf);
    EXPECT_LT(pdf, large);
    EXPECT_LT(large, pasted);
    EXPECT_LT(pasted, typed);
    EXPECT_NE(typed, std::string::npos) << text;

    // The saved conversation lists the attachments, the images with their storage paths.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).chatHistory->FilePath().empty(); }));
    Internals(f).conversationController->WaitForPendingSaves();
    const std::string saved = vt_test::ReadFile(Internals(f).chatHistory->FilePath());
    EXPECT_NE(saved.find("\"storage_path\""), std::string::npos) << saved.substr(0, 2000);
    EXPECT_NE(saved.find("photo.png"), std::string::npos);
    EXPECT_NE(saved.find("clipboard_image.png"), std::string::npos);
    EXPECT_NE(saved.find("data.csv"), std::string::npos);
    const std::string folder = ChatHistory::GetAttachmentDir(Internals(f).chatHistory->FilePath());
    struct stat st {};
    EXPECT_EQ(::stat((folder + "/0_photo.png").c_str(), &st), 0);
    EXPECT_EQ(::stat((folder + "/0_clipboard_image.png").c_str(), &st), 0);
}

// The window keeps at most 25 chip thumbnails: the 26th image empties the cache first. Two
// attachments with the same name, size and first 24 Base64 characters share one thumbnail.
TEST_F(AttachmentsWindowTest, ChipThumbnailsAreCachedByKeyAndTheTwentySixthEmptiesTheCache)
{
    MyFrame* f = Open();
    auto attachment = [](const std::string& name, const std::string& bytes) {
        PendingAttachment a;
        a.kind = kAttachImage;
        a.name = name;
        a.data = Base64NoWrap(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        a.size = bytes.size();
        return a;
    };
    Internals(f).chipThumbnails.clear();
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(
            Internals(f).GetChipThumbnail(attachment("shot" + std::to_string(i) + ".png", PngBytes(20, 10, 200))).IsOk());
    EXPECT_EQ(Internals(f).chipThumbnails.size(), 25u);
    ASSERT_TRUE(Internals(f).GetChipThumbnail(attachment("shot25.png", PngBytes(20, 10, 200))).IsOk());
    EXPECT_EQ(Internals(f).chipThumbnails.size(), 1u);

    // Same key, different picture: the cached thumbnail answers for both.
    const PendingAttachment red = attachment("same.png", PngBytes(30, 12, 250));
    PendingAttachment other = attachment("same.png", PngBytes(30, 12, 10));
    ASSERT_EQ(other.data.size(), red.data.size());
    ASSERT_EQ(MyFrameTestAccess::ChipThumbKey(other), MyFrameTestAccess::ChipThumbKey(red));
    const wxImage first = Internals(f).GetChipThumbnail(red);
    const wxImage second = Internals(f).GetChipThumbnail(other);
    ASSERT_TRUE(first.IsOk() && second.IsOk());
    EXPECT_EQ(second.GetRed(0, 0), first.GetRed(0, 0));
    EXPECT_EQ(first.GetRed(0, 0), 250);
}

// The chips from the keyboard: they lie between the agent button and the composer for Tab and
// Shift+Tab, a ring shows the focused one on the screen, Enter opens an image, and Delete and
// Backspace remove the focused chip and hand the focus to the chip that takes its place, and to
// the composer after the last.
TEST_F(AttachmentsWindowTest, ChipsWorkFromTheKeyboard)
{
    MyFrame* f = Open();
    const std::string src = vt_test::MakeTempDir("attach-keys");
    ASSERT_TRUE(vt_test::WriteFile(src + "/photo.png", PngBytes(60, 40, 200)));
    ASSERT_TRUE(vt_test::WriteFile(src + "/small.txt", "tiny"));
    ASSERT_TRUE(vt_test::WriteFile(src + "/data.csv", "a,b\n1,2\n"));
    VtSetFileDialogHook([&](const VtFileDialogRequest&) {
        return std::vector<wxString>{wxString::FromUTF8(src + "/photo.png"), wxString::FromUTF8(src + "/small.txt"),
                                     wxString::FromUTF8(src + "/data.csv")};
    });
    wxCommandEvent click(wxEVT_BUTTON, Internals(f).inputWidgets.attachButton->GetId());
    Internals(f).inputWidgets.attachButton->GetEventHandler()->ProcessEvent(click);
    ASSERT_EQ(Chips(f).size(), 3u);
    std::vector<std::string> viewed;
    modalAnswer = [&](wxDialog& dialog) {
        viewed.push_back(dialog.GetTitle().utf8_string());
        return wxID_CANCEL;
    };
    wxUIActionSimulator sim;
    // The ring: the chip's top edge, midway, drawn in the text colour on the screen.
    const auto ringed = [&](wxWindow* chip) {
        const wxRect r = chip->GetScreenRect();
        const wxImage shot = vt_test::CaptureScreen(wxRect(r.x + r.width / 2, r.y + 1, 1, 1));
        const wxColour text = state->GetTheme().text;
        return shot.IsOk() && std::abs(shot.GetRed(0, 0) - text.Red()) + std::abs(shot.GetGreen(0, 0) - text.Green()) +
                                      std::abs(shot.GetBlue(0, 0) - text.Blue()) < 60;
    };
    // Back from the composer through the chips, last to first, then forward again.
    Internals(f).inputWidgets.input->SetFocus();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->HasFocus(); }, 2000));
    const std::vector<AttachmentChip*> chips = Chips(f);
    const struct {
        int modifiers;
        int chip;  // the chip the key lands on; -1: the composer, -2: the agent button
    } walk[] = {{wxMOD_SHIFT, 2}, {wxMOD_SHIFT, 1}, {wxMOD_SHIFT, 0}, {wxMOD_SHIFT, -2}, {wxMOD_NONE, 0},
                {wxMOD_NONE, 1},  {wxMOD_NONE, 2},  {wxMOD_NONE, -1}};
    for (const auto& step : walk) {
        SCOPED_TRACE(std::to_string(step.modifiers) + " to " + std::to_string(step.chip));
        wxWindow* before = wxWindow::FindFocus();
        sim.Char(WXK_TAB, step.modifiers);
        vt_test::PumpUntil([&] { return wxWindow::FindFocus() != before; }, 1000);
        if (step.chip < 0) {
            EXPECT_EQ(wxWindow::FindFocus(), step.chip == -1 ? static_cast<wxWindow*>(Internals(f).inputWidgets.input)
                                                             : static_cast<wxWindow*>(Internals(f).agentButton));
            continue;
        }
        AttachmentChip* chip = chips[static_cast<size_t>(step.chip)];
        ASSERT_EQ(wxWindow::FindFocus(), chip);
        EXPECT_TRUE(vt_test::PumpUntil([&] { return ringed(chip); }, 2000));
        if (dynamic_cast<AttachmentChip*>(before))
            EXPECT_TRUE(vt_test::PumpUntil([&] { return !ringed(before); }, 2000)) << "the ring stays on the chip left";
    }

    Chips(f)[0]->SetFocus();
    vt_test::PumpUntil([f] { return Chips(f)[0]->HasFocus(); }, 2000);
    sim.Char(WXK_RETURN);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return !viewed.empty(); }, 2000));
    EXPECT_EQ(viewed, std::vector<std::string>{"photo.png"});
    EXPECT_EQ(Chips(f).size(), 3u);

    const struct {
        int key;
        std::vector<std::string> left;  // the attachments after the key
        int focusedChip;                // -1: the composer
    } removals[] = {
        {WXK_DELETE, {"small.txt", "data.csv"}, 0},
        {WXK_TAB, {"small.txt", "data.csv"}, 1},
        {WXK_BACK, {"small.txt"}, 0},
        {WXK_DELETE, {}, -1},
    };
    for (const auto& step : removals) {
        SCOPED_TRACE(step.key);
        sim.Char(step.key);
        ASSERT_TRUE(
            vt_test::PumpUntil([&] { return Internals(f).attachmentManager->GetFileNames() == step.left; }, 2000));
        vt_test::PumpEvents(30);
        wxWindow* want = step.focusedChip < 0 ? static_cast<wxWindow*>(Internals(f).inputWidgets.input)
                                              : Chips(f).at(static_cast<size_t>(step.focusedChip));
        EXPECT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() == want; }, 2000));
    }
}
