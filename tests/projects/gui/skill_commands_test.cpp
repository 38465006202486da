// The Skills commands through a real main window under Xvfb: each menu command is sent to the
// window, its dialogs are answered through the hooks, and the transcript, the boxes and the disk
// are read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <wx/listbox.h>
#include <wx/textctrl.h>

#include "app/base/gui/themed_dialogs.h"
#include "projects/gui/skill_commands.h"
#include "projects/project_manager.h"
#include "projects/skill_draft_controller.h"
#include "tests/projects/project_fixture.h"
#include "tests/projects/skill_zip_fixture.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"

namespace {

namespace fs = std::filesystem;
using project_fixture::Make;

// Sends these menu ids to a real main window and checks how Skills are imported, exported,
// created, opened and deleted. Hooks replace the message boxes, questions, file dialogs and modal
// dialogs: each records its request and returns an answer the test has prepared, so answers must
// be set before Command runs. The results are then read from the transcript, the recorded
// requests, the launched paths and the Skills folder.
enum : int { kNew = 8112, kImport = 8113, kExport = 8114, kOpen = 8115, kOpenFolder = 8116 };

class SkillCommandsTest : public vt_main_test::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // With a temporary folder of its own, a test can prove that an import left nothing behind
        // by checking that tmp is empty.
        tmp = skill_zip_fixture::UsePrivateTmpDir();
        VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r.message.utf8_string());
            captions.push_back(r.caption.utf8_string());
            // Boxes with Yes and No get the test's answer, and plain notices are closed with OK.
            return (r.style & wxYES_NO) != 0 ? yesNoAnswer : wxOK;
        });
        VtSetQuestionHook([this](const VtQuestionRequest& r) {
            // The message and the three button labels are joined with "|", so one comparison
            // covers the whole question.
            questions.push_back(r.message.utf8_string() + "|" + r.yesLabel.utf8_string() + "|" +
                                r.noLabel.utf8_string() + "|" + r.cancelLabel.utf8_string());
            return questionAnswer;
        });
        VtSetFileDialogHook([this](const VtFileDialogRequest& r) {
            fileRequests.push_back(r);
            // An empty path stands for a cancelled file dialog, which is reported as no files
            // chosen.
            return fileAnswer.empty() ? std::vector<wxString>()
                                      : std::vector<wxString> {wxString::FromUTF8(fileAnswer)};
        });
        VtSetShowModalHook([this](wxDialog& dialog) {
            ++modals;
            // Modal dialogs are cancelled unless a test supplies an answer, but they are counted
            // either way.
            return modalAnswer ? modalAnswer(dialog) : wxID_CANCEL;
        });
        // The window opens last, so a dialog shown while it starts would already meet the hooks.
        frame = Open();
    }

    void Command(int id)
    {
        // QueueEvent takes ownership of the event, and its handler runs during the pumping below.
        // The cast is needed because wxWindow restricts access to this method.
        static_cast<wxEvtHandler*>(frame)->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
        vt_test::PumpEvents(10);
    }

    std::string Transcript() const { return CopiedTranscript(frame).utf8_string(); }

    std::string SkillsDir() const { return ProjectManager::GetSkillsDir(); }

    // Writes the smallest contract with a name and a description in its front matter and returns
    // its path; the description is what the picker later shows in its detail line.
    std::string MakeSkill(const std::string& name)
    {
        const std::string contract = SkillsDir() + "/" + name + "/SKILL.md";
        vt_test::WriteFile(contract, "---\nname: " + name + "\ndescription: The " + name + " Skill.\n---\n# X\n");
        return contract;
    }

    MyFrame* frame = nullptr;
    std::string tmp;
    std::vector<std::string> captions;
    std::vector<std::string> questions;
    std::vector<VtFileDialogRequest> fileRequests;
    int yesNoAnswer = wxYES;
    int questionAnswer = wxID_YES;
    int modals = 0;
    // Called in place of the modal loop with the finished dialog, so it can work the controls
    // before returning the id that closes it.
    std::function<int(wxDialog&)> modalAnswer;
};

TEST_F(SkillCommandsTest, ImportsFromAnArchiveOrAContractAndRefusesOtherFiles)
{
    const std::string downloads = vt_test::MakeTempDir("downloads");
    bool ok = false;
    // The upper-case extension checks that an archive is recognised whatever its case. It holds
    // one file, hence "Files: 1" in the confirmation.
    skill_zip_fixture::Python(downloads + "/Archive.ZIP",
                              "add('my-skill/SKILL.md', b'---\\nname: my-skill\\ndescription: Zipped.\\n---\\n# X\\n')",
                              ok);
    ASSERT_TRUE(ok);
    fileAnswer = downloads + "/Archive.ZIP";
    Command(kImport);
    ASSERT_EQ(boxes.size(), 1u);
    // Searching backwards from position 0 tests for a prefix, which leaves the size after the
    // bracket out of the comparison.
    EXPECT_EQ(boxes[0].rfind("Import this Skill into Vantorell?\n\nName: my-skill\nDescription: Zipped.\nFiles: 1 (", 0),
              0u)
        << boxes[0];
    EXPECT_NE(Transcript().find("Imported Skill:\n" + SkillsDir() + "/my-skill/SKILL.md"), std::string::npos);
    EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(tmp));
    EXPECT_EQ(fileRequests.at(0).title, "Import a Skill: pick its SKILL.md, or a Skill .zip archive");

    // A lowercase skill.md passes; a folder with foreign entries asks first.
    Make(downloads, {"lone/notes.txt"});
    // There is no front matter here, so neither a name nor a description is found; the heading is
    // not used, and the Skill gets the name imported-skill.
    vt_test::WriteFile(downloads + "/lone/skill.md", "# Lonely\n\nDoes one thing.\n");
    // Taking that name in advance forces the import to move on to imported-skill-2.
    fs::create_directories(SkillsDir() + "/imported-skill");
    fileAnswer = downloads + "/lone/skill.md";
    boxes.clear();
    Command(kImport);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "This SKILL.md is in a folder that also holds things a Skill folder would not (1 other "
                            "file, e.g. notes.txt).\n\nImport just this SKILL.md as a new Skill? Nothing else from the "
                            "folder will be copied.\n\nChoose Whole folder only if that folder really is the Skill."
                            "|Just SKILL.md|Whole folder|Cancel");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Name: imported-skill\nDescription: (none in SKILL.md; a starter one will be added)\n"),
              std::string::npos);
    EXPECT_NE(boxes[0].find("\nA Skill named imported-skill already exists, so this one will be imported as "
                            "imported-skill-2.\n"),
              std::string::npos);
    // The default answer, wxID_YES, is the "Just SKILL.md" button: notes.txt stays behind, and the
    // lowercase file is stored as SKILL.md.
    EXPECT_EQ(project_fixture::Tree(SkillsDir() + "/imported-skill-2"), std::vector<std::string> {"SKILL.md"});
    EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(tmp));

    // No at the confirmation leaves neither a Skill nor a temporary folder.
    yesNoAnswer = wxNO;
    // The folder from the accepted import has to go first, or the check below would find it and
    // not the result of the refused one.
    fs::remove_all(SkillsDir() + "/imported-skill-2");
    Command(kImport);
    EXPECT_FALSE(fs::exists(SkillsDir() + "/imported-skill-2"));
    EXPECT_TRUE(skill_zip_fixture::IsEmptyFolder(tmp));

    // Any other file is refused.
    vt_test::WriteFile(downloads + "/notes.md", "x");
    fileAnswer = downloads + "/notes.md";
    boxes.clear();
    Command(kImport);
    // The extension alone is not enough, since notes.md is refused. One box in all means that no
    // confirmation followed.
    EXPECT_EQ(boxes, std::vector<std::string> {"Pick the Skill's SKILL.md contract file, or a Skill .zip archive."});
    EXPECT_EQ(captions.back(), "Import Skill");
}

TEST_F(SkillCommandsTest, ExportProposesTheArchiveNameAndWithoutSkillsOnlyBoxesShow)
{
    Command(kExport);
    Command(kOpen);
    EXPECT_EQ(boxes, (std::vector<std::string> {"No Skills found yet. Use New Skill or Import a Skill first.",
                                                "No Skills found yet. Use New Skill first."}));
    // With no Skills to choose from, the picker is not opened at all, even to show an empty list.
    EXPECT_EQ(modals, 0);

    MakeSkill("weekly-report");
    const std::string out = vt_test::MakeTempDir("out") + "/chosen.zip";
    fileAnswer = out;
    modalAnswer = [](wxDialog& dialog) {
        auto* picker = dynamic_cast<VtThemedSingleChoiceDialog*>(&dialog);
        // A dialog of another type is cancelled, so an unexpected one cannot be mistaken for the
        // picker.
        if (picker == nullptr)
            return wxID_CANCEL;
        // Read before the test selects anything, so the picker must already show the description
        // of its first entry.
        EXPECT_EQ(picker->DetailLine()->GetLabel(), "The weekly-report Skill.");
        picker->List()->SetSelection(0);
        return wxID_OK;
    };
    Command(kExport);
    ASSERT_EQ(fileRequests.size(), 1u);
    // The proposed name is the Skill's name plus "-skill.zip", but the archive is written to the
    // path the dialog returned, here chosen.zip.
    EXPECT_EQ(fileRequests[0].defaultName, "weekly-report-skill.zip");
    EXPECT_TRUE(fileRequests[0].save);
    EXPECT_TRUE(fs::is_regular_file(out));
    EXPECT_NE(Transcript().find("Exported Skill weekly-report to:\n" + out), std::string::npos);
}

TEST_F(SkillCommandsTest, OpenPickerDeletesInsideTheSkillsFolderOnly)
{
    const std::string first = MakeSkill("alpha");
    MakeSkill("beta");
    const std::string third = MakeSkill("gamma");
    const std::string outside = vt_test::MakeTempDir("outside") + "/linked";
    vt_test::WriteFile(outside + "/SKILL.md", "# outside\n");
    // The link sits in the Skills folder but leads outside it, so following it during a delete
    // would destroy files that do not belong there.
    fs::create_symlink(outside, SkillsDir() + "/delta");

    // "New Skill..." starts a design session on a fourth Skill.
    modalAnswer = [](wxDialog& dialog) {
        auto* entry = dynamic_cast<VtThemedTextEntryDialog*>(&dialog);
        if (entry == nullptr)
            return wxID_CANCEL;
        // The typed name is turned into a folder name: "Zeta Tool" becomes zeta-tool.
        entry->Field()->SetValue("Zeta Tool");
        return wxID_OK;
    };
    Command(kNew);
    const std::string zeta = SkillsDir() + "/zeta-tool/SKILL.md";
    // Fatal, because the check that deleting this Skill ends its design session means nothing if
    // no session has begun.
    ASSERT_TRUE(Internals(frame).SkillDesignActive());
    EXPECT_NE(Transcript().find("Created Skill:\n" + zeta + "\n\nLet\xE2\x80\x99s design this Skill together first."),
              std::string::npos);

    // In the picker: refuse the linked Skill, delete the Skill under design and the first one,
    // then open the item now first.
    modalAnswer = [](wxDialog& dialog) {
        auto* picker = dynamic_cast<VtThemedSingleChoiceDialog*>(&dialog);
        if (picker == nullptr)
            return wxID_CANCEL;
        // The key is handled before this returns, and yesNoAnswer is still wxYES, so a
        // confirmation is accepted and the next call sees the shortened list.
        const auto press_delete = [picker](int index) {
            picker->List()->SetSelection(index);
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_DELETE;
            picker->ProcessWindowEvent(key);
        };
        EXPECT_EQ(picker->List()->GetCount(), 4u);  // the linked folder is not listed
        // The list is alpha, beta, gamma, zeta-tool. Deleting from the end first leaves alpha at
        // index 0 for the next call.
        press_delete(3);  // zeta-tool, under design
        press_delete(0);  // alpha
        EXPECT_EQ(picker->List()->GetCount(), 2u);
        // Beta and gamma are left, so index 1 opens gamma.
        picker->List()->SetSelection(1);
        return wxID_OK;
    };
    Command(kOpen);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(zeta));
    // Deleting the Skill under design also ends its session, which would otherwise go on with a
    // contract that no longer exists.
    EXPECT_FALSE(Internals(frame).SkillDesignActive());
    EXPECT_EQ(Transcript().find("Skill design"), std::string::npos);  // ended silently
    EXPECT_NE(Transcript().find("Deleted Skill: alpha\n"), std::string::npos);
    EXPECT_EQ(launched, std::vector<std::string> {third});  // beta and gamma remain; the second is gamma

    // A Skill folder that is a link to elsewhere is never deleted, even when offered.
    SkillCommandContext context;
    context.window = frame;
    // The picker leaves the link out, so the entry is made by hand and passed straight to the
    // delete function.
    std::vector<ProjectWorkflowInfo> linked = {{"delta.workflow.md", SkillsDir() + "/delta/SKILL.md", 0}};
    EXPECT_FALSE(VtDeleteSkillFromPicker(context, frame, linked, 0, "delta"));
    EXPECT_EQ(boxes.back(), "Refusing to delete a path outside the Vantorell Skills folder.");
    EXPECT_EQ(captions.back(), "Delete Skill");
    // Looked up through the real path and not the link, so it shows that the target's contents
    // survived.
    EXPECT_TRUE(fs::exists(outside + "/SKILL.md"));
    // A refused delete returns false and leaves the caller's list as it was.
    EXPECT_EQ(linked.size(), 1u);

    // The path of gamma is still recorded from the picker, and the next check expects the folder
    // alone.
    launched.clear();
    Command(kOpenFolder);
    EXPECT_EQ(launched, std::vector<std::string> {SkillsDir()});
}

}  // namespace
