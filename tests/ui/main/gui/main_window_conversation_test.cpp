// The real main window with its conversation controller: a chat opened with the Open command,
// changed, and closed while its autosave is still queued ends up on disk whole.
#include <wx/uiaction.h>

#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

TEST_F(MainWindowTest, AnOpenedChatChangedAndClosedIsOnDisk)
{
    ChatHistory saved;
    saved.AddUserMessage("Which trail is shortest?", "", {});
    saved.AddAssistantMessage("The river trail.", "");
    const std::string path = ChatHistory::GenerateFilePath();
    ChatHistory::EnsureChatFolder(path, saved.GetChatFolderTitle());
    ASSERT_TRUE(saved.SaveToFile(path, std::vector<std::string>{}, true, true));

    MyFrame* f = Open();
    fileAnswer = path;
    wxUIActionSimulator sim;
    f->inputWidgets.input->SetFocus();
    sim.Char('O', wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([f, &path] { return f->chatHistory->file_path == path; }, 3000));
    EXPECT_EQ(f->GetTitle().utf8_string(), f->chatHistory->GenerateTitle() + " - Vantorell");
    EXPECT_EQ(services.registry.OwnerOf(path, nullptr), f);

    f->chatHistory->AddUserMessage("And the longest?", "", {});
    ASSERT_TRUE(f->conversationController->AutoSaveConversation(true, false, true));
    EXPECT_TRUE(f->Close(true));
    vt_test::PumpEvents(50);
    const std::string text = vt_test::ReadFile(path);
    EXPECT_NE(text.find("And the longest?"), std::string::npos);
    EXPECT_NE(text.find("The river trail."), std::string::npos);
    EXPECT_EQ(services.registry.OwnerOf(path, nullptr), nullptr);
}
