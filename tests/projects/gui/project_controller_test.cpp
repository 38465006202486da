// The project controller on the real project store and real conversation files in the test's
// HOME, with a recording transcript and sidebar; every modal answers through its hook.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <sstream>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"
#include "app/base/ui_event_post.h"
#include "projects/gui/project_attach_dialog.h"
#include "projects/gui/project_controller.h"
#include "projects/project_context_builder.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

// Everything the controller shows, in order.
struct Recorder : ProjectTranscript, ProjectSidebar {
    // The fixture's hooks and callbacks write here too, so a test can check the order of messages,
    // sidebar calls, boxes and launches against each other.
    std::vector<std::string> log;
    bool visible = true;
    void DisplaySystemMessage(const std::string& text) override { log.push_back("message: " + text); }
    void DisplaySystemNotice(const std::string& text) override { log.push_back("notice: " + text); }
    void DisplayAssistantMessage(const std::string&, const std::string& text, const wxColour&) override
    {
        log.push_back("assistant: " + text);
    }
    bool IsVisible() const override { return visible; }
    void Refresh(const std::string& current) override { log.push_back("sidebar refresh: " + current); }
    // Writes one line per path, so a call with an empty list leaves no trace in the log.
    void InvalidateMetadata(const std::vector<std::string>& paths) override
    {
        for (const std::string& p : paths)
            log.push_back("sidebar invalidate: " + p);
    }
};

// Reads the stored JSON directly instead of going through ChatHistory, so it shows what is on
// disk. A file without the field gives an empty string.
std::string UpdatedAt(const std::string& path)
{
    Poco::JSON::Parser parser;
    return parser.parse(vt_test::ReadFile(path)).extract<Poco::JSON::Object::Ptr>()->optValue<std::string>(
        "updated_at", "");
}

// Wires a real ProjectController to a real conversation controller, context builder and registry,
// all sharing one ChatHistory. The hooks stand in for the dialogs and the launcher: they log what
// they were asked, where that matters, and answer from the fields confirm, choice, files and
// modal, which a test sets before it calls the controller. Tests then compare the log with the
// project state in memory and in the files.
class ProjectControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "test");
        other = new wxFrame(nullptr, wxID_ANY, "other");
        // Comes before the project controller, which is handed a reference to it.
        conversations = std::make_unique<ConversationController>(frame, *history, ConversationController::Ports{},
                                                                 alive);
        controller = std::make_unique<ProjectController>(*history, recorder, [] { return ThemeData(); }, context,
                                                         *conversations, &recorder, &registry, frame);
        // The busy flag is read at each call, so a test can switch it after setup.
        controller->SetCallbacks({[this] { return busy; }, [this] { recorder.log.push_back("strip"); }});
        VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            recorder.log.push_back("box " + r.caption.utf8_string() + ": " + r.message.utf8_string());
            return wxOK;
        });
        VtSetConfirmHook([this](const VtConfirmRequest& r) {
            recorder.log.push_back("confirm: " + r.message.utf8_string());
            return confirm;
        });
        // With no handler set each modal dialog counts as cancelled, so a test that forgets one
        // does not hang waiting for input.
        VtSetShowModalHook([this](wxDialog& dialog) { return modal ? modal(dialog) : wxID_CANCEL; });
        VtSetLauncherHook([this](const std::string& path) {
            recorder.log.push_back("launch: " + path);
            return true;
        });
        VtSetFileDialogHook([this](const VtFileDialogRequest&) { return files; });
        VtSetSingleChoiceHook([this](const VtSingleChoiceRequest& r) {
            recorder.log.push_back("choose: " + r.caption.utf8_string());
            return choice;
        });
    }
    void TearDown() override
    {
        // Goes in reverse order of creation, because the project controller refers to the
        // conversation controller and both were given the frame.
        controller.reset();
        conversations.reset();
        frame->Destroy();
        other->Destroy();
        // Destroying a top-level window in wxWidgets only schedules its deletion; handling events
        // here lets that happen before the next test.
        vt_test::PumpEvents(10);
        // The hooks are global and capture this fixture, so one left installed would call into a
        // destroyed object.
        VtSetMessageBoxHook(nullptr);
        VtSetConfirmHook(nullptr);
        VtSetShowModalHook(nullptr);
        VtSetLauncherHook(nullptr);
        VtSetFileDialogHook(nullptr);
        VtSetSingleChoiceHook(nullptr);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the test therefore carries on with whatever info holds.
    ProjectInfo Create(const std::string& name)
    {
        ProjectInfo info;
        std::string error;
        EXPECT_TRUE(ProjectManager::CreateProject(name, info, error)) << error;
        return info;
    }
    // A saved chat with one exchange, in `project` (none when empty), with an old update time.
    std::string SaveChat(const ProjectInfo& project, const std::string& text)
    {
        // A separate history, so preparing files leaves the window's own conversation alone.
        ChatHistory chat;
        chat.AddUserMessage(text, "", {});
        chat.AddAssistantMessage("ok", "m");
        chat.SetProject(project.id, project.name, project.root_path);
        const std::string path = ChatHistory::GenerateFilePath();
        ChatHistory::EnsureChatFolder(path, text);
        EXPECT_TRUE(chat.SaveToFile(path, std::vector<std::string>{"m"}, true, true));
        Poco::JSON::Parser parser;
        auto root = parser.parse(vt_test::ReadFile(path)).extract<Poco::JSON::Object::Ptr>();
        // Replaces the time from the save with a fixed old one. If the controller later saves the
        // chat and renews the time, UpdatedAt no longer returns this value.
        root->set("updated_at", "2020-01-02T03:04:05Z");
        std::ostringstream json;
        root->stringify(json);
        vt_test::WriteFile(path, json.str());
        return path;
    }
    // Opens `path` as the window's conversation.
    void OpenChat(const std::string& path)
    {
        std::vector<std::string> models;
        // The assignment destroys the old history while the context builder and both controllers
        // still refer to it, so the three calls below must come before anything else uses them.
        history = std::make_unique<ChatHistory>();
        context.OnChatSwitched(*history);
        conversations->OnChatSwitched(*history);
        controller->OnChatSwitched(*history);
        // Loads into the object the others were just given, so they see the content without being
        // told again. A failed ASSERT here leaves this helper but does not stop the calling test.
        ASSERT_TRUE(history->LoadFromFile(path, models));
    }
    // Loads the file into a fresh history, so the answer is what was saved and not what the window
    // holds in memory.
    std::string ProjectIdIn(const std::string& path)
    {
        ChatHistory chat;
        std::vector<std::string> models;
        EXPECT_TRUE(chat.LoadFromFile(path, models));
        return chat.Settings().project_id;
    }
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    bool Logged(const std::string& prefix) const
    {
        for (const std::string& line : recorder.log) {
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }
    // Returns the log's size when nothing matches, so a missing line counts as later than any
    // present one. A comparison of two results proves the later line exists only if that index is
    // also checked against the size.
    size_t IndexOf(const std::string& prefix) const
    {
        for (size_t i = 0; i < recorder.log.size(); ++i) {
            if (recorder.log[i].rfind(prefix, 0) == 0)
                return i;
        }
        return recorder.log.size();
    }
    // Answers the next text-entry dialog with `text` and OK.
    void TypeIntoNextDialog(const std::string& text)
    {
        // The cast is unchecked, so the dialog must be the text-entry one. The handler stays in
        // place until it is replaced and would answer later dialogs too; it holds its own copy of
        // the text because it outlives this call.
        modal = [text](wxDialog& dialog) {
            static_cast<VtThemedTextEntryDialog&>(dialog).Field()->SetValue(wxString::FromUTF8(text));
            return static_cast<int>(wxID_OK);
        };
    }

    // Declared ahead of context, whose initializer dereferences it; members are initialised in
    // order of declaration.
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    ProjectContextBuilder context{*history};
    ConversationRegistry registry;
    Recorder recorder;
    wxFrame* frame = nullptr;
    wxFrame* other = nullptr;
    std::unique_ptr<ConversationController> conversations;
    std::unique_ptr<ProjectController> controller;
    bool busy = false;
    int confirm = wxYES;
    int choice = -1;
    std::vector<wxString> files;
    std::function<int(wxDialog&)> modal;
};

// Covers the four wordings of an attach: created, attached, already attached, and switched from
// another project. The second argument selects the created wording. The counts come from the files
// planted in the project folder, so one source and one workflow give the singular forms, and the
// empty project gives the plural with 0.
TEST_F(ProjectControllerTest, AttachWritesTheWelcomeTheSummaryOrThatItIsAlreadyAttached)
{
    const ProjectInfo acme = Create("Acme");
    vt_test::WriteFile(acme.root_path + "/Sources/a.txt", "a");
    vt_test::WriteFile(acme.root_path + "/Workflows/Close/WORKFLOW.md", "w");
    const ProjectInfo empty = Create("Empty");

    controller->AttachProjectToCurrentChat(empty, true);
    // Using at() makes an empty log throw and fail the test instead of reading out of range. Only
    // the start of the welcome is compared, so the text after it may change.
    EXPECT_EQ(recorder.log.at(0).rfind("message: Created project: Empty\n" + empty.root_path +
                                           "\n\nThis project is empty.",
                                       0),
              0u);
    EXPECT_EQ(history->Settings().project_id, empty.id);
    recorder.log.clear();
    controller->AttachProjectToCurrentChat(acme, false);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"message: Attached this chat to project: Acme\n" + acme.root_path +
                                                          "\n\n1 source \xC2\xB7 1 workflow \xC2\xB7 PROJECT.md loaded "
                                                          "as the project contract.",
                                                      "strip"}));
    // The builder shares the history, so the attached project reaches the context block without a
    // further call.
    EXPECT_NE(context.BuildActiveProjectContextBlock().find("  Name: Acme\n"), std::string::npos);
    recorder.log.clear();
    controller->AttachProjectToCurrentChat(acme, false);
    // Attaching the same project again changes nothing in the chat but still updates the strip.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{
                                "message: This chat is already attached to project: Acme\n" + acme.root_path, "strip"}));
    recorder.log.clear();
    controller->AttachProjectToCurrentChat(empty, false);
    EXPECT_TRUE(Logged("message: Attached this chat to project: Empty\n" + empty.root_path +
                       "\n\n0 sources \xC2\xB7 0 workflows"));
}

// Eight calls leave four lines. Clearing, moving an empty list, adding sources and creating a
// workflow are dropped silently while busy; the other four explain themselves, three with a notice
// and the move with a box.
TEST_F(ProjectControllerTest, BusyWindowGetsNoticesAndAQuietClear)
{
    const ProjectInfo acme = Create("Acme");
    // Set directly on the history so the log stays empty. With a project attached, the silent
    // commands cannot be turning back merely for lack of one.
    history->SetProject(acme.id, acme.name, acme.root_path);
    busy = true;
    controller->NewProject();
    controller->AttachOrSwitchProject();
    controller->DeleteProjectViaPicker();
    controller->ClearProjectFromChat();
    controller->MoveChatsToProject({}, acme.id);
    controller->MoveChatsToProject({"/x.json"}, acme.id);
    controller->AddSourceFiles();
    controller->NewWorkflow(false);
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{
                  "notice: Finish the current response or tool run before creating a project.",
                  "notice: Finish the current response or tool run before changing projects.",
                  "notice: Finish the current response or tool run before deleting a project.",
                  "box Move to Project: Stop the current response before reassigning chats."}));
    EXPECT_EQ(history->Settings().project_id, acme.id);
}

// Three rounds: no handler, so the dialog is cancelled and nothing is created; a proper name; and
// a name of blanks, which the dialog accepts but project creation refuses with an error box.
TEST_F(ProjectControllerTest, NewProjectCreatesFromTheTypedNameOrNothingWhenCancelled)
{
    controller->NewProject();
    EXPECT_TRUE(ProjectManager::ListProjects().empty());
    TypeIntoNextDialog("Field Notes");
    controller->NewProject();
    ASSERT_EQ(ProjectManager::ListProjects().size(), 1u);
    EXPECT_TRUE(Logged("message: Created project: Field Notes\n"));
    EXPECT_EQ(history->Settings().project_name, "Field Notes");
    TypeIntoNextDialog("   ");
    controller->NewProject();
    EXPECT_TRUE(Logged("box Project Error: "));
}

// The chat file must lose its project as well as the history in memory, and its old update time
// must survive that save, so that deleting a project does not make the chat look recently used.
TEST_F(ProjectControllerTest, DeletingTheOpenChatsProjectDetachesAndSavesItFirst)
{
    const ProjectInfo acme = Create("Acme");
    const std::string path = SaveChat(acme, "hello");
    OpenChat(path);
    controller->DeleteProjectByInfo(acme);
    EXPECT_FALSE(std::filesystem::exists(acme.root_path));
    EXPECT_TRUE(history->Settings().project_id.empty());
    EXPECT_EQ(ProjectIdIn(path), "");
    EXPECT_EQ(UpdatedAt(path), "2020-01-02T03:04:05Z");
    // The comparisons form a chain: invalidate and strip before refresh, refresh before message,
    // and message below the log's size. As a missing line yields the size, the chain also proves
    // that all four are present.
    const size_t strip = IndexOf("strip");
    const size_t refresh = IndexOf("sidebar refresh: " + path);
    const size_t message = IndexOf("message: Deleted project: Acme\n" + acme.root_path);
    EXPECT_LT(IndexOf("sidebar invalidate: " + path), refresh);
    EXPECT_LT(strip, refresh);
    EXPECT_LT(refresh, message);
    ASSERT_LT(message, recorder.log.size());
    // Index 0 shows that the question comes before any other visible effect.
    EXPECT_EQ(IndexOf("confirm: Delete this project and ALL files inside it?\n\nAcme\n" + acme.root_path), 0u);
}

// Both names reduce to the same id but get different folders. Deleting the twin must therefore
// compare the root as well as the id before it detaches the open chat.
TEST_F(ProjectControllerTest, AnotherProjectSharingTheIdLeavesTheOpenChatAttached)
{
    const ProjectInfo mine = Create("My Project");
    const ProjectInfo twin = Create("my-project");
    // The premise of the test: if the ids differed, the checks below would pass without showing
    // anything.
    ASSERT_EQ(mine.id, twin.id);
    ASSERT_NE(mine.root_path, twin.root_path);
    const std::string path = SaveChat(mine, "hello");
    OpenChat(path);
    controller->DeleteProjectByInfo(twin);
    EXPECT_FALSE(std::filesystem::exists(twin.root_path));
    EXPECT_EQ(history->Settings().project_root, mine.root_path);
    EXPECT_EQ(ProjectIdIn(path), mine.id);
    EXPECT_FALSE(Logged("strip"));
    EXPECT_TRUE(Logged("message: Deleted project: my-project"));
    // The chat stays attached, so there is no strip update, and the refresh comes last, after the
    // deletion message.
    EXPECT_EQ(recorder.log.back(), "sidebar refresh: " + path);
}

TEST_F(ProjectControllerTest, AnsweringNoDeletesAndWritesNothing)
{
    const ProjectInfo acme = Create("Acme");
    confirm = wxNO;
    controller->DeleteProjectByInfo(acme);
    EXPECT_TRUE(std::filesystem::exists(acme.root_path));
    // An ASSERT, because the next line indexes the log. A single line also rules out a strip,
    // sidebar or message entry after the refusal.
    ASSERT_EQ(recorder.log.size(), 1u);
    EXPECT_EQ(recorder.log[0].rfind("confirm: ", 0), 0u);
}

TEST_F(ProjectControllerTest, ClearDetachesSavesAndRefreshes)
{
    // With nothing attached there is only the message: no strip, no sidebar call.
    controller->ClearProjectFromChat();
    EXPECT_EQ(recorder.log, std::vector<std::string>{"message: No project is attached to the current chat."});
    recorder.log.clear();
    const ProjectInfo acme = Create("Acme");
    const std::string path = SaveChat(acme, "hello");
    OpenChat(path);
    controller->ClearProjectFromChat();
    // Here the message comes first and the sidebar last, whereas deleting the open chat's project
    // refreshes the sidebar before its message.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"message: Cleared project from this chat: Acme", "strip",
                                                      "sidebar invalidate: " + path, "sidebar refresh: " + path}));
    EXPECT_EQ(ProjectIdIn(path), "");
    EXPECT_EQ(UpdatedAt(path), "2020-01-02T03:04:05Z");
}

// Six entries are passed at first. The open chat and plain are moved; elsewhere is open in another
// window, there already belongs to Acme and broken cannot be parsed, which makes three skipped.
// The empty path counts as neither, so the box reports 2 and 3.
TEST_F(ProjectControllerTest, MoveCountsMovedAndSkippedChats)
{
    const ProjectInfo acme = Create("Acme");
    const ProjectInfo beta = Create("Beta");
    const std::string open = SaveChat({}, "open");
    const std::string elsewhere = SaveChat({}, "elsewhere");
    const std::string there = SaveChat(acme, "there");
    const std::string plain = SaveChat(beta, "plain");
    const std::string broken = ChatHistory::GetConversationsDir() + "/broken/conversation.json";
    vt_test::WriteFile(broken, "{ not json");
    OpenChat(open);
    // Registers the chat as the current one of the second window, which is what makes the
    // controller skip it.
    registry.SetCurrent(other, elsewhere);

    controller->MoveChatsToProject({open, "", elsewhere, there, plain, broken}, acme.id);
    // The open chat has to change in memory and on disk; otherwise its next save would bring the
    // old project back.
    EXPECT_EQ(history->Settings().project_id, acme.id);
    EXPECT_EQ(ProjectIdIn(open), acme.id);
    EXPECT_EQ(ProjectIdIn(plain), acme.id);
    EXPECT_EQ(ProjectIdIn(elsewhere), "");
    // Two of these were rewritten and one was left alone, yet all keep the planted time: moving a
    // chat does not count as updating it.
    for (const std::string& p : {open, plain, there})
        EXPECT_EQ(UpdatedAt(p), "2020-01-02T03:04:05Z") << p;
    EXPECT_EQ(recorder.log.back(), "box Move to Project: Moved 2 chats. 3 chats were already at the destination, "
                                   "unreadable, or open in another window.");
    // Invalidation covers a skipped path too, not just the chats that moved.
    EXPECT_TRUE(Logged("sidebar invalidate: " + broken));

    // All moved: no box. Out of their projects with an empty id.
    recorder.log.clear();
    controller->MoveChatsToProject({plain, there}, "");
    EXPECT_EQ(ProjectIdIn(plain), "");
    EXPECT_EQ(ProjectIdIn(there), "");
    // Each box line starts with this prefix, so the check rules out any box, whatever its caption.
    EXPECT_FALSE(Logged("box"));
    // The chat has no project by now, so the same request finds it at its destination: 0 moved, 1
    // skipped, and the singular wording.
    controller->MoveChatsToProject({plain}, "");
    EXPECT_EQ(recorder.log.back(), "box Move to Project: No chats were moved. 1 chat was already at the destination, "
                                   "unreadable, or open in another window.");

    // A destination deleted meanwhile changes no file.
    std::string error;
    // Deleted through the store and not the controller, so the id passed next is stale, as when
    // the project vanishes while a menu is open.
    ASSERT_TRUE(ProjectManager::DeleteProject(beta, error));
    controller->MoveChatsToProject({plain, open}, beta.id);
    EXPECT_EQ(recorder.log.back(), "box Move to Project: The destination project no longer exists.");
    EXPECT_EQ(ProjectIdIn(plain), "");
    EXPECT_EQ(history->Settings().project_id, acme.id);
}

TEST_F(ProjectControllerTest, CommandsThatNeedAProjectSayThereIsNone)
{
    struct Case {
        std::function<void()> run;
        // Whether the refusal is also written to the transcript. Opening the project folder shows
        // just the box.
        bool transcript;
    };
    const Case cases[] = {
        {[this] { controller->OpenProjectFolder(); }, false},
        {[this] { controller->OpenProjectInstructions(); }, true},
        {[this] { controller->OpenSourcesFolder(); }, true},
        {[this] { controller->OpenWorkflowsFolder(); }, true},
        {[this] { controller->AddSourceFiles(); }, true},
        {[this] { controller->NewWorkflow(true); }, true},
        {[this] { controller->OpenWorkflow(); }, true},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since the whole log is compared; a launch or a dialog after the
        // refusal would fail the case.
        recorder.log.clear();
        c.run();
        std::vector<std::string> expected;
        if (c.transcript)
            expected.push_back("message: No project is attached to the current chat.");
        expected.push_back("box Projects: No project is attached to the current chat.");
        EXPECT_EQ(recorder.log, expected);
    }
}

TEST_F(ProjectControllerTest, AddedSourcesAreListedWithSizesAndSkips)
{
    const ProjectInfo acme = Create("Acme");
    history->SetProject(acme.id, acme.name, acme.root_path);
    const std::string dir = vt_test::MakeTempDir("pick");
    // 2048 bytes are 2048 / 1024 = 2.0 KB, the size expected in the listing.
    vt_test::WriteFile(dir + "/one.txt", std::string(2048, 'x'));
    files = {wxString::FromUTF8(dir + "/one.txt"), wxString::FromUTF8(dir + "/missing.txt")};
    controller->AddSourceFiles();
    ASSERT_FALSE(recorder.log.empty());
    const std::string& message = recorder.log[0];
    // The comparison stops after the dash, so the reason given for the skipped file is left open.
    EXPECT_EQ(message.rfind("message: Added 1 file to project Sources for: Acme\n" + acme.root_path +
                                "/Sources\n- one.txt (2.0 KB)\n\nSkipped:\n- ",
                            0),
              0u)
        << message;
    EXPECT_EQ(recorder.log.back(), "strip");

    recorder.log.clear();
    // With no file added there is no transcript message and no strip update: the single line is a
    // box that carries the skip list.
    files = {wxString::FromUTF8(dir + "/missing.txt")};
    controller->AddSourceFiles();
    ASSERT_EQ(recorder.log.size(), 1u);
    EXPECT_EQ(recorder.log[0].rfind("box Projects: ", 0), 0u);
    EXPECT_NE(recorder.log[0].find("\n\nSkipped:\n- "), std::string::npos);
}

TEST_F(ProjectControllerTest, NewWorkflowOpensTheWorkflowButNeverTheScript)
{
    const ProjectInfo acme = Create("Acme");
    history->SetProject(acme.id, acme.name, acme.root_path);
    // A project is attached but has no workflows, which gives its own hint instead of the message
    // about a missing project.
    controller->OpenWorkflow();
    EXPECT_EQ(recorder.log.back(),
              "box Projects: No project workflows found yet. Use Projects > New Project Workflow first.");
    TypeIntoNextDialog("Monthly Close");
    recorder.log.clear();
    controller->NewWorkflow(true);
    // The paths are read back from the store, so the expected text does not depend on how the
    // typed name becomes a file name.
    const std::vector<ProjectWorkflowInfo> workflows = ProjectManager::ListProjectWorkflows(acme.root_path);
    const std::vector<ProjectWorkflowScriptInfo> scripts = ProjectManager::ListProjectWorkflowScripts(acme.root_path);
    ASSERT_EQ(workflows.size(), 1u);
    ASSERT_EQ(scripts.size(), 1u);
    // Passing true adds the Python helper. Comparing the whole log shows that its path is
    // mentioned but only the workflow file is launched.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{
                                "message: Created project workflow for: Acme\n" + workflows[0].path +
                                    "\n\nCreated optional Python helper script:\n" + scripts[0].path +
                                    "\n\nEdit the workflow file to define trigger phrases, required inputs, steps, and "
                                    "output expectations.\nEdit the Python helper script only for repeatable "
                                    "mechanical work this workflow needs.",
                                "launch: " + workflows[0].path, "strip"}));

    recorder.log.clear();
    // The index of the first and only workflow in the list; the default of -1 selects none.
    choice = 0;
    controller->OpenWorkflow();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"choose: Open Project Workflow", "launch: " + workflows[0].path}));
}

TEST_F(ProjectControllerTest, OpenProjectsFolderCreatesItFirst)
{
    // Needs a HOME without a projects folder; with one already there, the check after the call
    // would prove nothing.
    ASSERT_FALSE(std::filesystem::exists(ProjectManager::GetProjectsDir()));
    controller->OpenProjectsRootFolder();
    EXPECT_TRUE(std::filesystem::is_directory(ProjectManager::GetProjectsDir()));
    EXPECT_EQ(recorder.log, std::vector<std::string>{"launch: " + ProjectManager::GetProjectsDir()});
}

}  // namespace
