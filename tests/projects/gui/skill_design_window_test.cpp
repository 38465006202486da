// Designing a Skill in a real main window: "New Skill..." starts the session, typing "draft this
// Skill" sends the builder request to the stand-in server, and the drafted files and the outcome
// appear while the builder's streamed reply never does.
#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include "app/base/gui/themed_dialogs.h"
#include "projects/project_manager.h"
#include "projects/skill_draft_controller.h"
#include "tests/inference/standin_server.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"

namespace {

// Runs one design session from the menu command to the saved file, checking the window, the disk
// and the server's request log at each stage. The fixture adds nothing to its base, which supplies
// the window, the composer and the transcript helpers. Order matters: the server must be ready
// before its port is activated, and the modal hook must be in place before the queued menu event
// is pumped.
class SkillDesignWindowTest : public vt_main_test::ChatTurnTest {};

TEST_F(SkillDesignWindowTest, DraftsTheSkillFromTheDesignConversation)
{
    // The doubled backslashes leave a two-character \n in the text. It is spliced into the
    // server's JSON, where a raw line break would not be legal inside a string.
    const std::string reply =
        "# Weekly Report Skill\\n\\nCollects the weekly numbers.\\n\\n## Trigger Phrases\\n- weekly report\\n\\n"
        "## Inputs to Ask For\\n* None.\\n\\n## Steps\\n1. Read ~/reports.\\n\\n## Output Expectations\\nA summary."
        "\\n\\n## Safety / Approval Notes\\nAsk first.\\n";
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[)"
                                  R"({"chat":{"content":[")" + reply + R"("],"finish_reason":"stop"}}]}})");
    ASSERT_TRUE(server.ready());
    MyFrame* f = Open();
    ActivateRemote(server.port());
    vt_test::PumpEvents(20);

    VtSetShowModalHook([](wxDialog& dialog) {
        auto* entry = dynamic_cast<VtThemedTextEntryDialog*>(&dialog);
        // Any other dialog is cancelled at once, so an unexpected one cannot wait for a user.
        if (entry == nullptr)
            return static_cast<int>(wxID_CANCEL);
        entry->Field()->SetValue("Weekly Report");
        return static_cast<int>(wxID_OK);
    });
    static_cast<wxEvtHandler*>(f)->QueueEvent(new wxCommandEvent(wxEVT_MENU, 8112));
    vt_test::PumpEvents(10);
    ASSERT_TRUE(Internals(f).SkillDesignActive());
    const std::string skill_md = ProjectManager::GetSkillsDir() + "/weekly-report/SKILL.md";
    EXPECT_TRUE(Shows(f, "Created Skill:\n" + skill_md));
    EXPECT_NE(Internals(f).BuildNormalSystemPrompt().find("NEW SKILL DESIGN SESSION:\n"), std::string::npos);

    // These turns go straight into the history without a request, which leaves the single scripted
    // answer for the draft.
    Internals(f).chatHistory->AddUserMessage("Summarise the numbers in ~/reports every Friday.", "", {});
    Internals(f).chatHistory->AddAssistantMessage(
        "This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll write "
        "the Skill files.",
        "remote-model");
    Type(f, "draft this Skill");
    Send(f);
    EXPECT_EQ(Composer(f), "");
    // The session's end marks the draft as finished; on a timeout the transcript is printed.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).SkillDesignActive(); })) << Transcript(f);

    const std::string written = vt_test::ReadFile(skill_md);
    // The scripted reply starts at its heading, so this front matter must have been added while
    // saving.
    EXPECT_EQ(written.rfind("---\nname: weekly-report\n", 0), 0u) << written;
    EXPECT_NE(written.find("1. Read ~/reports."), std::string::npos);
    EXPECT_TRUE(Shows(f, "Skill definition drafted and saved:\n" + skill_md));
    EXPECT_FALSE(Shows(f, "1. Read ~/reports."));  // the builder's reply itself is not shown
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_NE(server.RequestLog().find("SKILL DESIGN CONVERSATION / AUTHORING BRIEF:"), std::string::npos);
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage().rfind("Skill definition drafted and saved:", 0), 0u);
    VtSetShowModalHook(nullptr);
}

}  // namespace
