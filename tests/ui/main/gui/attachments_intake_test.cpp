// The attach button's picker with its message boxes, and long-text pastes at their limits,
// driven through a real window with the file-dialog and message-box hooks answering.
#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include <sys/stat.h>

#include "app/base/gui/themed_dialogs.h"
#include "attachments/attachment_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

namespace {

// Drives the attach button without a real dialog: Pick installs an answer for the file dialog and
// then sends the click. The message boxes that follow are collected in boxes, which tests clear
// between steps so that each count covers one step.
class AttachmentsIntakeTest : public MainWindowTest {
protected:
    void Pick(MyFrame* f, const std::vector<std::string>& paths)
    {
        // The paths are captured by value because the hook stays installed after Pick has
        // returned.
        VtSetFileDialogHook([paths](const VtFileDialogRequest&) {
            std::vector<wxString> out;
            for (const std::string& p : paths)
                out.push_back(wxString::FromUTF8(p));
            return out;
        });
        // ProcessEvent runs the button's handler before it returns, so the tests can look at the
        // attachments and boxes right after Pick.
        wxCommandEvent click(wxEVT_BUTTON, Internals(f).inputWidgets.attachButton->GetId());
        Internals(f).inputWidgets.attachButton->GetEventHandler()->ProcessEvent(click);
    }

    static void PutText(const wxString& text)
    {
        // Holds the clipboard open until the end of the scope.
        wxClipboardLocker lock;
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(text));
    }
    static wxString ClipboardText()
    {
        wxClipboardLocker lock;
        wxTextDataObject data;
        wxTheClipboard->GetData(data);
        return data.GetText();
    }

    std::string src = vt_test::MakeTempDir("pick");
};

TEST_F(AttachmentsIntakeTest, PickerCountsAndItsMessageBoxes)
{
    MyFrame* f = Open();
    AttachmentManager& m = *Internals(f).attachmentManager;
    // Two more than the limit of ten, so one pick both attaches files and skips some, with a
    // single box for the rest.
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve.push_back(src + "/f" + std::to_string(i) + ".txt");
        ASSERT_TRUE(vt_test::WriteFile(twelve.back(), "x"));
    }
    Pick(f, twelve);
    EXPECT_EQ(m.m_attachments.size(), 10u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Attached 10 file(s). Remaining skipped (max 10 attachments).");

    // Full: the picker is not even shown.
    boxes.clear();
    Pick(f, {twelve[0]});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Maximum of 10 attachments reached.\nRemove some before adding more.");
    // Without this the following picks would meet the full list and its box instead of the file
    // type checks.
    m.Clear();

    boxes.clear();
    ASSERT_TRUE(vt_test::WriteFile(src + "/macros.docm", "PK"));
    ASSERT_TRUE(vt_test::WriteFile(src + "/a.exe", "MZ"));
    // When none of the picked files can be attached, the box explains the supported types. When at
    // least one is attached, as in the next pick, it only gives the count of failures.
    Pick(f, {src + "/macros.docm", src + "/a.exe"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF", 0), 0u);

    boxes.clear();
    Pick(f, {src + "/a.exe", twelve[0]});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "1 of 2 file(s) could not be attached.");
    EXPECT_EQ(m.m_attachments.size(), 1u);

    // Busy: nothing happens.
    boxes.clear();
    // Set by hand to put the window into its busy state without running a turn, and put back
    // before the checks.
    Internals(f).turnState = 1;
    Pick(f, {twelve[1]});
    Internals(f).turnState = 0;
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(m.m_attachments.size(), 1u);
}

TEST_F(AttachmentsIntakeTest, LongPastesAtTheirLimits)
{
    MyFrame* f = Open();
    AttachmentManager& m = *Internals(f).attachmentManager;
    // Both long pastes get the same time, which forces the second file to find its name taken. The
    // hook is static and outlives the window, so it is reset at the end.
    MyFrame::pasteClockHook = [] { return std::time_t{1781438400}; };
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    // Each paste starts from the same five-letter draft with the cursor at its end. The simulated
    // keys go to the focused window, which is why the input gets the focus first.
    auto paste = [&](const wxString& text) {
        PutText(text);
        vt_test::PumpEvents(20);
        Internals(f).inputWidgets.input->ChangeValue("draft");
        Internals(f).inputWidgets.input->SetInsertionPointEnd();
        sim.Char('V', wxMOD_CONTROL);
        vt_test::PumpEvents(40);
    };

    // 12288 characters are the most that still go into the message: with "draft" in front the
    // length is 12293. One character more turns the paste into an attachment.
    paste(wxString(12288, 'a'));
    EXPECT_TRUE(vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->GetValue().length() == 12293; }));
    EXPECT_TRUE(m.m_attachments.empty());

    // Each paste is handled some time after the keys: wait for its attachment.
    paste(wxString(12289, 'b'));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return m.m_attachments.size() == 1; })) << m.m_attachments.size();
    paste(wxString(12289, 'c'));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return m.m_attachments.size() == 2; })) << m.m_attachments.size();
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "draft");
    const std::string workspace = ChatHistory::GetConversationWorkspaceDir(Internals(f).chatHistory->FilePath());
    const std::string first = m.m_attachments[0].path;
    const std::string second = m.m_attachments[1].path;
    EXPECT_EQ(first.substr(first.rfind('/') + 1).rfind("Pasted-text-", 0), 0u);
    // Dropping the four characters of ".txt" and adding "-1.txt" gives the name expected for the
    // second file in the same second.
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "-1.txt");
    EXPECT_EQ(first.rfind(workspace + "/", 0), 0u);
    EXPECT_EQ(vt_test::ReadFile(second), std::string(12289, 'c'));

    // With ten pending the paste is refused with its box; draft and clipboard stay as they were.
    for (int i = 0; i < 8; ++i)
        m.AttachImageFromBase64("QUJD", "x.png");
    // Two pasted texts and eight images fill the ten places. The list is cleared so that the wait
    // below ends on the box from this paste.
    boxes.clear();
    const wxString pending(13000, 'p');
    paste(pending);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !boxes.empty(); })) << "no box";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Remove an attachment before adding another.\n\nYour draft and clipboard have not been "
                        "changed. Ctrl+Shift+V pastes directly into the message instead.");
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "draft");
    // The refused text is still on the clipboard, so the user can paste it again after making
    // room.
    EXPECT_EQ(ClipboardText(), pending);
    EXPECT_EQ(m.m_attachments.size(), 10u);
    MyFrame::pasteClockHook = nullptr;
}

TEST_F(AttachmentsIntakeTest, AnUndecodablePendingImageRingsTheBell)
{
    MyFrame* f = Open();
    int bells = 0;
    int modals = 0;
    VtSetBellHook([&] { ++bells; });
    // Answers at once, so a viewer that did open would be counted instead of blocking the test.
    VtSetShowModalHook([&](wxDialog&) { return ++modals, wxID_OK; });
    Internals(f).attachmentManager->AttachImageFromBase64("QUJD", "bad.png");
    Internals(f).attachmentManager->AttachTextFile(vt_test::MakeTempDir("t") + "/none.txt");
    Internals(f).OpenPendingImageViewer(0);
    Internals(f).OpenPendingImageViewer(5);
    // Two calls, one bell: index 0 holds the image that cannot be decoded, while index 5 lies past
    // the end of the list and does nothing.
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(modals, 0);
    // The hooks refer to the local counters, so they must be removed before the test returns.
    VtSetBellHook(nullptr);
    VtSetShowModalHook(nullptr);
}

}  // namespace
