// Rename, pin and archive from the sidebar: the open chat changes in memory, others on disk,
// chats open in another window are refused or skipped, and failed saves are reported.
#include <wx/textctrl.h>

#include <filesystem>
#include <optional>

#include "app/base/gui/themed_dialogs.h"
#include "tests/conversations/gui/controller_fixture.h"

using vt_conv_test::ControllerTest;

namespace {

// Runs rename, pin, archive and delete requests on chats saved to disk and on the open chat, then
// reloads the files to see what was really stored. A hook on modal dialogs plays the user at the
// title prompt: it records the title offered and enters `typed`, or cancels when that is unset. A
// second frame entered in the registry stands for another window holding a chat, and replacing the
// controller's saveForTesting makes a save fail. The messages the user would see are read from the
// boxes and captions collected by the base fixture.
class SidebarOpsTest : public ControllerTest {
protected:
    // The base fixture is set up before the hook goes in, and TearDown undoes the two in reverse.
    // The hook captures `this`, so it must not outlive the test.
    void SetUp() override
    {
        ControllerTest::SetUp();
        oldModal = VtSetShowModalHook([this](wxDialog& dialog) {
            auto* entry = dynamic_cast<VtThemedTextEntryDialog*>(&dialog);
            // Any other dialog is cancelled too, so an unexpected one cannot block the run. A
            // cancelled prompt returns before it is recorded, so `prompts` holds accepted ones
            // only.
            if (!entry || !typed)
                return wxID_CANCEL;
            // The offered title has to be read before the next line overwrites it.
            prompts.push_back(entry->Field()->GetValue().utf8_string());
            entry->Field()->SetValue(wxString::FromUTF8(*typed));
            return wxID_OK;
        });
    }
    void TearDown() override
    {
        VtSetShowModalHook(oldModal);
        ControllerTest::TearDown();
    }

    static ChatHistory Load(const std::string& path)
    {
        ChatHistory chat;
        std::vector<std::string> models;
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns one.
        EXPECT_TRUE(chat.LoadFromFile(path, models));
        return chat;
    }

    VtShowModalHook oldModal;
    // Unset means the user cancels, while an empty or blank string means OK was pressed with that
    // text.
    std::optional<std::string> typed;
    std::vector<std::string> prompts;
};

}  // namespace

TEST_F(SidebarOpsTest, RenameTrimsCutsAndRefusesWhatItMust)
{
    const std::string path = SavedChat("rename me");
    const std::string before = vt_test::ReadFile(path);
    struct Case {
        const char* name;
        std::optional<std::string> typed;
        std::string title;  // stored afterwards
        std::string box;    // last box, empty for none
    };
    const std::string long200(200, 'x');
    // The rows share one file and depend on their order: the unchanged row needs the "Trip plan"
    // that the trimmed row stored before it.
    const std::vector<Case> cases = {
        {"cancel", std::nullopt, "rename me", ""},
        {"spaces only", "   ", "rename me", "The conversation title cannot be empty."},
        {"trimmed", "  Trip plan \t", "Trip plan", ""},
        {"unchanged saves nothing", "Trip plan", "Trip plan", ""},
        {"200 characters keep 160", long200, std::string(160, 'x'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row so that a box from an earlier one is not taken for this one's.
        boxes.clear();
        typed = c.typed;
        const auto stamp = std::filesystem::last_write_time(path);
        controller->RenameConversation(path);
        EXPECT_EQ(Load(path).Settings().title, c.title);
        EXPECT_EQ(boxes.empty() ? std::string() : boxes.back(), c.box);
        if (std::string(c.name) == "unchanged saves nothing") {
            EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
        }
    }
    ASSERT_FALSE(prompts.empty());
    // The cancelled row left no entry, so the first prompt comes from the row with only spaces,
    // when the stored title was still the original.
    EXPECT_EQ(prompts.front(), "rename me");  // the stored title is offered
    EXPECT_NE(vt_test::ReadFile(path), before);

    // Open in another window: refused.
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    // Registering the path to another frame is enough to make the chat count as open there;
    // nothing has to be loaded in it.
    registry.SetCurrent(other, path);
    typed = "Elsewhere";
    controller->RenameConversation(path);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(),
              "That conversation is open in another Vantorell window. Rename it from that window instead.");
    EXPECT_EQ(captions.back(), "Conversation In Use");
    other->Destroy();
}

TEST_F(SidebarOpsTest, RenamingTheOpenChatKeepsItsTimeAndReportsAFailedSave)
{
    history->AddUserMessage("open chat", "", {});
    ASSERT_TRUE(controller->AutoSaveConversation(false, true, true));
    const std::string path = history->FilePath();
    const std::string stamp = Load(path).Settings().updated_at;
    typed = "New name";
    controller->RenameConversation(path);
    EXPECT_EQ(Load(path).Settings().title, "New name");
    // Renaming is not activity in the chat, so the stored update time must stay the same even
    // though the file was written again.
    EXPECT_EQ(Load(path).Settings().updated_at, stamp);
    EXPECT_EQ(Title(), "New name - Vantorell");
    EXPECT_TRUE(boxes.empty());

    // Each save through this hook now reports failure without touching the disk, so the file must
    // still hold the previous title at the end.
    controller->saveForTesting = [](ChatHistory&, const std::string&) { return false; };
    typed = "Never stored";
    controller->RenameConversation(path);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "The new title could not be saved.");
    EXPECT_EQ(Load(path).Settings().title, "New name");
}

TEST_F(SidebarOpsTest, PinAndArchiveCountUpdatedAndSkipped)
{
    const std::string a = SavedChat("a"), b = SavedChat("b"), held = SavedChat("held");
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    registry.SetCurrent(other, held);
    // The folder is new and has no such file, so loading this path fails.
    const std::string unreadable = vt_test::MakeTempDir("pin") + "/missing.json";

    controller->SetConversationsPinned({a, b}, true);
    EXPECT_TRUE(Load(a).Settings().pinned && Load(b).Settings().pinned);
    EXPECT_TRUE(boxes.empty());

    // Already pinned counts as nothing; held and unreadable are skipped.
    controller->SetConversationsPinned({a, held, unreadable}, true);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(),
              "No conversations were changed. 2 conversations were skipped because they are open elsewhere or "
              "unreadable.");
    EXPECT_EQ(captions.back(), "Pin Conversations");

    // One updated and one skipped also covers the singular wording of both sentences.
    controller->SetConversationsArchived({a, held}, true);
    EXPECT_TRUE(Load(a).Settings().archived);
    EXPECT_EQ(boxes.back(),
              "1 conversation was updated. 1 conversation was skipped because it is open elsewhere or unreadable.");
    EXPECT_EQ(captions.back(), "Archive Conversations");
    EXPECT_FALSE(list.refreshed.empty());

    // The open chat whose durable save fails is skipped too.
    ASSERT_TRUE(controller->LoadConversationFromPath(b));
    controller->saveForTesting = [](ChatHistory&, const std::string&) { return false; };
    controller->SetConversationsPinned({b}, false);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(),
              "No conversations were changed. 1 conversation was skipped because it is open elsewhere or "
              "unreadable.");
    EXPECT_EQ(captions.back(), "Unpin Conversations");

    // A running response refuses the whole request, and the box gives that reason instead of a
    // count of skipped chats.
    busy = true;
    controller->SetConversationsArchived({a}, false);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Stop the current response before archiving conversations.");
    other->Destroy();
}

TEST_F(SidebarOpsTest, DeleteCancelledKeepsEverythingAndTrustNeedsAPath)
{
    const std::string path = SavedChat("keep me");
    confirmAnswer = wxNO;
    std::vector<std::string> closed;
    // The callback collects the path of each chat whose session is to be closed, so an empty list
    // shows that the refusal came first.
    controller->DeleteConversations({path}, [&](const std::string& p) { closed.push_back(p); });
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(path)));
    EXPECT_TRUE(closed.empty());  // no Python session closes for a chat that stays
    EXPECT_FALSE(registry.HasSessionTrust(""));
}

// A closed chat whose file a newer version wrote is left as it is, and the box says so: rename
// asks for no title, pin and archive name the files, beside the chats they did change.
TEST_F(SidebarOpsTest, AClosedChatOfANewerVersionIsLeftAsItIsAndSaysWhy)
{
    const std::string plain = SavedChat("plain");
    std::vector<std::string> newer;
    for (const char* text : {"one", "two"}) {
        newer.push_back(SavedChat(text));
        std::string file = vt_test::ReadFile(newer.back());
        const size_t version = file.find("\"version\": ");
        ASSERT_NE(version, std::string::npos) << file;
        // Replaces the text from the key up to, but not including, the next comma, so the
        // separator stays and the file is still valid JSON with only its version changed.
        file.replace(version, file.find(',', version) - version, "\"version\": 99999");
        ASSERT_TRUE(vt_test::WriteFile(newer.back(), file));
    }
    const std::string before = vt_test::ReadFile(newer[0]);
    // The shared middle of the message; each check puts the path before it and its own verb after
    // it.
    const std::string words = ", was written by a newer version of Vantorell, so it is left as it is: the chat was not ";

    typed = "Renamed";
    controller->RenameConversation(newer[0]);
    // `typed` is set, so a prompt would have been accepted and recorded; an empty list proves that
    // none was shown.
    EXPECT_TRUE(prompts.empty()) << "no title is asked for";
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "This chat's file, " + newer[0] + words + "renamed.");

    controller->SetConversationsPinned({newer[0]}, true);
    EXPECT_EQ(boxes.back(), "No conversations were changed. This chat's file, " + newer[0] + words + "pinned.");
    EXPECT_EQ(vt_test::ReadFile(newer[0]), before);

    // A mixed request: the plain chat is still archived and counted, while the two newer files are
    // left out of that count and named in the order they were passed.
    controller->SetConversationsArchived({plain, newer[0], newer[1]}, true);
    EXPECT_TRUE(Load(plain).Settings().archived);
    EXPECT_EQ(boxes.back(), "1 conversation was updated. 2 chats' files were written by a newer version of Vantorell, "
                            "so they are left as they are: those chats were not archived (" +
                                newer[0] + ", " + newer[1] + ").");
    EXPECT_EQ(captions.back(), "Archive Conversations");
    EXPECT_EQ(vt_test::ReadFile(newer[0]), before);
}
