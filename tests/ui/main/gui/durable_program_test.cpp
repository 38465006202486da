// kill -9 inside the program's writes of settings and Skill imports and inside a chat's delete,
// then a restart: what a killed writer leaves is the old file or the new one, never a half, the
// next start removes every staging name whose writer is gone (and none of a writer still
// running), and it finishes the removal of a deleted chat's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/base/test_pause.h"
#include "app/base/themes.h"
#include "conversation/chat_history.h"
#include "conversations/chat_folder_removal.h"
#include "projects/project_manager.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/leftovers.h"
#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kDurableStartLimit(120);
constexpr int kKillsPerMoment = 3;

// The environment that stops the program at `point` and has it write its process id to `mark`.
std::vector<std::string> StopAt(const std::string& point, const std::string& mark)
{
    return {"VANTORELL_TEST_PAUSE=" + point, "VANTORELL_TEST_PAUSE_MARK=" + mark};
}

bool Marked(const std::string& mark)
{
    return !vt_test::ReadFile(mark).empty();
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> NamesStarting(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

size_t FilesBelow(const std::string& folder)
{
    size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        count += it->is_regular_file() ? 1 : 0;
    return count;
}

// A Skill folder of 301 files (SKILL.md and 300 files of 8 KB).
std::string BigSkill(const std::string& parent)
{
    const std::string folder = parent + "/big-skill";
    vt_test::WriteFile(folder + "/SKILL.md", "---\nname: big-skill\ndescription: Many files.\n---\n# Big\n");
    for (int i = 0; i < 300; ++i)
        vt_test::WriteFile(folder + "/assets/part-" + std::to_string(1000 + i) + ".txt", std::string(8192, 'x'));
    return folder;
}

// Runs `work` in a child process of this test with `env` set; returns its id.
pid_t InChild(const std::vector<std::string>& env, const std::function<void()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string& entry : env)
            ::putenv(::strdup(entry.c_str()));
        work();
        ::_exit(0);
    }
    return pid;
}

// The pixels of a part of the screen, as ImageMagick's import reads them (RGB, row by row).
struct ScreenPart {
    int width = 0;
    int height = 0;
    std::string rgb;
    bool Is(int x, int y, unsigned colour) const
    {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        return (static_cast<unsigned char>(rgb[at]) << 16 | static_cast<unsigned char>(rgb[at + 1]) << 8 |
                static_cast<unsigned char>(rgb[at + 2])) == colour;
    }
};

ScreenPart GrabScreen(int x, int y, int w, int h)
{
    ScreenPart part;
    const std::string command = "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                std::to_string(x) + "+" + std::to_string(y) + " -depth 8 ppm:- 2>/dev/null";
    std::string data;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            data.append(buf, n);
        ::pclose(p);
    }
    int maxval = 0;
    int used = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &part.width, &part.height, &maxval, &used) != 3 || maxval != 255)
        return {};
    part.rgb = data.substr(static_cast<size_t>(used) + 1);
    if (part.rgb.size() < static_cast<size_t>(part.width) * part.height * 3)
        return {};
    return part;
}

// Where the window's "[ Skills ▾ ]" label is: the strip under the top bar is the lowest band of the
// window's top that holds label text from its left edge on, and the Skills label is the last text
// of its left half.
bool FindSkillsLabel(ProgramRun& run, int& labelX, int& labelY)
{
    // The strip's labels are in the secondary text colour of the theme a new user has.
    const vt::Rgb text = ThemeManager().GetActiveTheme().textSecondary;
    const unsigned kLabelText = static_cast<unsigned>(text.r << 16 | text.g << 8 | text.b);
    int x = 0, y = 0, w = 0, h = 0;
    run.Geometry(x, y, w, h);
    const ScreenPart top = GrabScreen(x, y, w / 2, 200);
    if (top.width == 0)
        return false;
    int bandTop = -1;
    int found = -1;
    int foundRight = 0;
    int left = top.width;
    int right = -1;
    for (int row = 0; row <= top.height; ++row) {
        int rowLeft = top.width;
        int rowRight = -1;
        for (int col = 0; row < top.height && col < top.width; ++col)
            if (top.Is(col, row, kLabelText)) {
                rowLeft = std::min(rowLeft, col);
                rowRight = col;
            }
        if (rowRight >= 0) {
            bandTop = bandTop < 0 ? row : bandTop;
            left = std::min(left, rowLeft);
            right = std::max(right, rowRight);
            continue;
        }
        if (bandTop >= 0 && left < 30 && right > 200) {
            found = (bandTop + row) / 2;
            foundRight = right;
        }
        bandTop = -1;
        left = top.width;
        right = -1;
    }
    if (found < 0)
        return false;
    labelX = x + foundRight - 40;
    labelY = y + found;
    return true;
}

const char kImportChooser[] = "Import a Skill: pick its SKILL.md, or a Skill .zip archive";

bool Shown(const std::string& title)
{
    int x = 0, y = 0;
    return FindTitled(title, x, y);
}

// Skills › Import a Skill… in the window, then `picked` given to the file chooser; true once the
// question "Import this Skill?" is on screen with the pointer over it. A busy machine may show a
// menu or a dialog after the keys meant for it went by: each step is tried again until what it
// opens is on screen.
bool AskToImport(ProgramRun& run, const std::string& picked)
{
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    const std::chrono::seconds step(10);
    for (int attempt = 0; Clock::now() < deadline; ++attempt) {
        if (!Shown(kImportChooser)) {
            if (attempt > 0)
                run.Key(WXK_ESCAPE);  // a menu still open
            int labelX = 0, labelY = 0;
            if (!WaitFor([&] { return FindSkillsLabel(run, labelX, labelY); }, step))
                continue;
            vt_test::MovePointer(labelX, labelY);
            vt_test::PumpEvents(200);
            run.Simulator().MouseClick();
            vt_test::PumpEvents(500);
            // The menu: New Skill..., Import a Skill..., ...
            run.Key(WXK_DOWN);
            run.Key(WXK_DOWN);
            run.Key(WXK_RETURN);
            if (!WaitFor([] { return Shown(kImportChooser); }, step))
                continue;
        }
        if (!PointAt(kImportChooser))
            continue;
        // Pasted whole: typed a key at a time, the chooser's completion adds to the path meanwhile.
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(picked)));
            wxTheClipboard->Close();
        }
        run.Key('l', wxMOD_CONTROL);
        vt_test::PumpEvents(200);
        run.Key('a', wxMOD_CONTROL);
        run.Key('v', wxMOD_CONTROL);
        vt_test::PumpEvents(300);
        run.Key(WXK_RETURN);
        if (WaitFor([] { return Shown("Import Skill"); }, step))
            return PointAt("Import Skill");
    }
    ADD_FAILURE() << "no question \"Import this Skill?\"\n" << vt_test::WindowTree();
    return false;
}

// Yes to the question (Return, its default), pressed again while the question stays on screen,
// until `done` holds.
bool AnswerYes(ProgramRun& run, const std::function<bool()>& done)
{
    return WaitFor(
        [&] {
            if (Shown("Import Skill") && PointAt("Import Skill")) {
                run.Key(WXK_RETURN);
                vt_test::PumpEvents(300);
            }
            return done();
        },
        std::chrono::seconds(60));
}

}  // namespace

TEST(DurableProgram, KillInsideASettingsSaveKeepsTheSettings)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    const std::string config = home.home + "/.config";
    const std::string settings = config + "/Vantorell.conf";
    std::vector<pid_t> killed;
    for (int kill = 1; kill <= kKillsPerMoment; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const std::string before = vt_test::ReadFile(settings);
        const std::string mark = home.work + "/settings-" + std::to_string(kill);
        ProgramRun run(home, StopAt("staged-write:Vantorell.conf", mark));
        ASSERT_GT(run.Pid(), 0);
        ASSERT_TRUE(WaitFor([&] { return Marked(mark); }, kDurableStartLimit)) << run.Log();
        const pid_t pid = run.Pid();
        run.Kill();
        killed.push_back(pid);

        // The old settings, whole; the new text sits in the killed writer's staged file only.
        const std::vector<std::string> staged = NamesStarting(config, "Vantorell.conf.tmp-" + std::to_string(pid) + "-");
        EXPECT_EQ(vt_test::ReadFile(settings), before);
        EXPECT_NE(before.find("Model=" + home.model), std::string::npos);
        EXPECT_EQ(staged.size(), 1u);
        std::printf("[ kill -9 ] settings save, kill %d: Vantorell.conf %zu bytes (the old text), staged %s, "
                    "%zu other files in .config\n",
                    kill, before.size(), staged.empty() ? "none" : staged.front().c_str(),
                    NamesStarting(config, "").size() - 1 - staged.size());
        EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)));
    }

    // The next start keeps the model choice (its server starts), removes the staged files and
    // saves without leaving any temporary file.
    ProgramRun run(home);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
    for (const pid_t pid : killed)
        EXPECT_EQ(NamesStarting(config, "Vantorell.conf.tmp-" + std::to_string(pid) + "-"), std::vector<std::string> {});
    EXPECT_NE(vt_test::ReadFile(settings).find("Model=" + home.model), std::string::npos);
    ::kill(run.Pid(), SIGTERM);
    EXPECT_NE(run.WaitExit(), -1);
    EXPECT_EQ(NamesStarting(config, ""), std::vector<std::string> {"Vantorell.conf"});
}

TEST(DurableProgram, KillInsideASkillImportLeavesNoPartOfTheSkill)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    const std::string source = BigSkill(vt_test::MakeTempDir("source"));
    const std::string skills = ProjectManager::GetSkillsDir();
    const std::string staging = fs::path(skills).parent_path().string();
    const auto import = [&] {
        ProjectWorkflowInfo info;
        std::string error;
        ProjectManager::ImportSkillFolder(source, info, error);
    };
    struct Moment {
        const char* name;
        std::function<void()> work;  // in the killed child
        size_t staged_files;         // what its staging folder then holds
    };
    const std::vector<Moment> moments = {
        {"skill-import:copying", import, 1},
        {"skill-import:staged", import, 301},
        // "Import this Skill?" on screen: a lone SKILL.md staged, the answer not given yet.
        {"asking",
         [&] {
             std::string root, folder, error;
             ProjectManager::StageSkillDocOnlyToTemp(source + "/SKILL.md", root, folder, error);
             VtTestPause("asking");
         },
         1},
    };
    for (const Moment& moment : moments) {
        for (int kill = 1; kill <= kKillsPerMoment; ++kill) {
            SCOPED_TRACE(std::string(moment.name) + ", kill " + std::to_string(kill));
            const std::string mark = home.work + "/import-" + std::to_string(kill);
            ::unlink(mark.c_str());
            const pid_t child = InChild(StopAt(moment.name, mark), moment.work);
            ASSERT_GT(child, 0);
            ASSERT_TRUE(WaitFor([&] { return Marked(mark); }, std::chrono::seconds(30)));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);

            // Nothing in the Skills folder; the copy lies in the killed import's staging folder.
            const std::vector<std::string> left =
                NamesStarting(staging, ".VtSkillImport-" + std::to_string(child) + "-");
            ASSERT_EQ(left.size(), 1u);
            const size_t files = FilesBelow(staging + "/" + left.front());
            EXPECT_EQ(files, moment.staged_files);
            EXPECT_TRUE(ProjectManager::ListSkills().empty());
            EXPECT_TRUE(!fs::exists(skills) || fs::is_empty(skills));
            std::printf("[ kill -9 ] %s, kill %d: Skills folder %s, staging %s with %zu files\n", moment.name, kill,
                        fs::exists(skills) && !fs::is_empty(skills) ? "NOT empty" : "empty", left.front().c_str(),
                        files);
        }
    }

    // The program's next start removes every staging folder of the killed imports.
    ProgramRun run(home);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
    EXPECT_EQ(NamesStarting(staging, ".VtSkillImport-"), std::vector<std::string> {});
    ::kill(run.Pid(), SIGTERM);
    EXPECT_NE(run.WaitExit(), -1);

    // An import left alone appears whole, and leaves no staging behind.
    ProjectWorkflowInfo info;
    std::string error;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(source, info, error)) << error;
    EXPECT_EQ(FilesBelow(skills + "/big-skill"), 301u);
    EXPECT_EQ(NamesStarting(staging, ".VtSkillImport-"), std::vector<std::string> {});
}

TEST(DurableProgram, StartUpRemovesEveryStagingNameWhoseWriterIsGone)
{
    using vt_test::Before;
    using vt_test::During;
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    const std::string dead = vt_test::kDeadWriter;
    const std::string live = vt_test::LiveWriter();
    const std::string tmp = vt_test::MakeTempDir("program-tmp");
    const std::string keychain = home.home + "/.local/state/Vantorell/keychain";
    const std::string staging = home.home + "/Vantorell";
    const std::vector<vt_test::Leftover> litter = {
        {home.data + "/models/tiny.gguf.download." + dead + ".1", Before(), true},
        {home.data + "/models/tiny.gguf.download." + live + ".1", During(), false},
        {home.data + "/endpoints.json.tmp-" + dead + "-aB3xY9", During(), true},
        {home.data + "/endpoints.json.tmp-" + live + "-aB3xY9", During(), false},
        {home.data + "/endpoints.json.tmp-Qw7Rt2", Before(), true},  // an older version's name
        {home.data + "/secrets.json.tmp-" + dead + "-aB3xY9", During(), true},
        {keychain + "/openai.tmp-" + dead + "-aB3xY9", During(), true},
        {home.home + "/.config/VantorellQ3fZ0a", Before(), true},
        {home.home + "/.config/Vantorell.conf.tmp-" + dead + "-aB3xY9", During(), true},
        {home.home + "/.config/Other.conf.tmp-Qw7Rt2", Before(), false},  // another program's
        {staging + "/.VtSkillImport-" + dead + "-0/big-skill/SKILL.md", During(), true},
        {staging + "/.VtSkillImport-" + live + "-0/big-skill/SKILL.md", During(), false},
        {tmp + "/VtSkillImport-" + dead + "-0/big-skill/SKILL.md", During(), true},
        {tmp + "/vantorell-open-" + dead + "-aB3xY9", During(), true},
        {tmp + "/vantorell-open-" + live + "-aB3xY9", During(), false},
        {home.conversations + "/2026-12-16 chat/images/.vantorell-" + dead + "-1765000000000-0.tmp", During(), true},
        {home.data + "/notes.tmp-abc", Before(), false},
    };
    for (const vt_test::Leftover& l : litter) {
        // A staging folder's own time is what tells when its writer last worked in it.
        const size_t staged = l.path.find("VtSkillImport-");
        ASSERT_TRUE(vt_test::Plant(l, staged == std::string::npos ? "" : l.path.substr(0, l.path.find('/', staged))));
    }

    ProgramRun run(home, {"TMPDIR=" + tmp});
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
    for (const vt_test::Leftover& l : litter) {
        EXPECT_EQ(fs::exists(l.path), !l.removed) << l.path;
        std::printf("[ sweep ] %s: %s\n", l.path.substr(home.home.size()).c_str(),
                    fs::exists(l.path) ? "kept" : "removed");
    }
    ::kill(run.Pid(), SIGTERM);
    EXPECT_NE(run.WaitExit(), -1);
}


// The same kills in the real program, the import reached as a user reaches it (the Skills menu,
// the file chooser, the question): inside the copy, after it, and while "Import this Skill?" is
// asked about an archive already unpacked. The Skills folder holds the whole Skill or none of it.
TEST(DurableProgram, KillInsideASkillImportFromTheWindowLeavesNoPartOfTheSkill)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    const std::string source = BigSkill(vt_test::MakeTempDir("source"));
    const std::string archive = vt_test::MakeTempDir("archive") + "/big-skill.zip";
    std::string error;
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(source + "/SKILL.md", archive, error)) << error;
    const std::string skills = ProjectManager::GetSkillsDir();
    const std::string staging = fs::path(skills).parent_path().string();
    struct Moment {
        const char* name;
        const char* point;  // where the program stops; empty: at the question
        std::string picked;
        size_t staged_files;
    };
    const std::vector<Moment> moments = {
        {"after the first file", "skill-import:copying", source + "/SKILL.md", 1},
        {"after every file", "skill-import:staged", source + "/SKILL.md", 301},
        {"at the question", "", archive, 301},
    };
    int serial = 0;
    for (const Moment& moment : moments) {
        for (int kill = 1; kill <= kKillsPerMoment; ++kill) {
            SCOPED_TRACE(std::string(moment.name) + ", kill " + std::to_string(kill));
            const std::string mark = home.work + "/window-import-" + std::to_string(++serial);
            ProgramRun run(home, *moment.point ? StopAt(moment.point, mark) : std::vector<std::string> {});
            ASSERT_GT(run.Pid(), 0);
            ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
            ASSERT_TRUE(run.ShowWindow());
            ASSERT_TRUE(AskToImport(run, moment.picked));
            if (*moment.point) {
                ASSERT_TRUE(AnswerYes(run, [&] { return Marked(mark); })) << run.Log();
            }
            const pid_t pid = run.Pid();
            run.Kill();

            const std::vector<std::string> left = NamesStarting(staging, ".VtSkillImport-" + std::to_string(pid) + "-");
            ASSERT_EQ(left.size(), 1u);
            const size_t files = FilesBelow(staging + "/" + left.front());
            EXPECT_EQ(files, moment.staged_files);
            EXPECT_TRUE(ProjectManager::ListSkills().empty());
            EXPECT_TRUE(!fs::exists(skills) || fs::is_empty(skills));
            std::printf("[ kill -9 ] window import %s, kill %d: Skills folder %s, staging %s with %zu files\n",
                        moment.name, kill, fs::exists(skills) && !fs::is_empty(skills) ? "NOT empty" : "empty",
                        left.front().c_str(), files);
            EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)));
        }
    }

    // The next start removes the killed imports' staging; an import left alone appears whole.
    ProgramRun run(home);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
    EXPECT_EQ(NamesStarting(staging, ".VtSkillImport-"), std::vector<std::string> {});
    ASSERT_TRUE(run.ShowWindow());
    ASSERT_TRUE(AskToImport(run, archive));
    ASSERT_TRUE(AnswerYes(run, [&] { return FilesBelow(skills + "/big-skill") == 301u; }));
    EXPECT_TRUE(WaitFor([&] { return NamesStarting(staging, ".VtSkillImport-").empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ProjectManager::ListSkills().size(), 1u);
    ::kill(run.Pid(), SIGTERM);
    EXPECT_NE(run.WaitExit(), -1);
}

// A chat with a large folder deleted from the sidebar (Delete, then "Delete" in the question), the
// program killed after the conversation file went and before the folder's files did: the folder
// lies under a marked name, whole, and the next start removes it.
TEST(DurableProgram, KillInsideAChatDeleteLeavesNoFilesAfterTheNextStart)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    ChatHistory chat;
    ChatHistoryTestAccess::Settings(chat).title = "Big folder";
    chat.AddUserMessage("a chat with many files", "", {});
    fs::create_directories(home.conversations);
    const std::string path = home.conversations + "/chat_5a1e7e00.json";
    ASSERT_TRUE(ChatHistory::EnsureChatFolder(path, chat.GetChatFolderTitle()));
    ASSERT_TRUE(chat.SaveToFile(path, std::vector<std::string> {}, true, true));
    const std::string folder = ChatHistory::GetChatFolder(path);
    const std::string chats = fs::path(folder).parent_path().string();
    constexpr size_t kFiles = 3000;
    for (size_t i = 0; i < kFiles; ++i)
        ASSERT_TRUE(vt_test::WriteFile(folder + "/Workspace/file-" + std::to_string(i) + ".txt", "x"));
    const size_t held = FilesBelow(folder);  // with the folder's own title file

    const std::string mark = home.work + "/deleting";
    {
        ProgramRun run(home, StopAt("chat-delete:removing-folders", mark));
        ASSERT_GT(run.Pid(), 0);
        ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
        ASSERT_TRUE(run.ShowWindow());
        int x = 0, y = 0, w = 0, h = 0;
        run.Geometry(x, y, w, h);
        // The sidebar's empty lower part takes the keyboard; Down selects the one chat.
        ASSERT_TRUE(WaitFor(
            [&] {
                if (!Shown("Delete Conversation")) {
                    vt_test::MovePointer(x + 150, y + h - 60);
                    run.Simulator().MouseClick();
                    vt_test::PumpEvents(200);
                    run.Key(WXK_DOWN);
                    run.Key(WXK_DELETE);
                    vt_test::PumpEvents(500);
                }
                return Shown("Delete Conversation");
            },
            std::chrono::seconds(60)))
            << vt_test::WindowTree();
        // "Delete", the right half of the question's button row along its bottom edge.
        ASSERT_TRUE(WaitFor(
            [&] {
                int qx = 0, qy = 0, qw = 0, qh = 0;
                if (FindTitled("Delete Conversation", qx, qy, &qw, &qh)) {
                    vt_test::MovePointer(qx + qw * 3 / 4, qy + qh - 16);
                    vt_test::PumpEvents(200);
                    run.Simulator().MouseClick();
                    vt_test::PumpEvents(300);
                }
                return Marked(mark);
            },
            std::chrono::seconds(60)))
            << run.Log() << vt_test::WindowTree();
        run.Kill();
    }

    // The conversation file is gone; its folder lies whole under its marked name.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(folder));
    const std::vector<std::string> marked = NamesStarting(chats, chat_folder_removal::kMarkPrefix);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(FilesBelow(chats + "/" + marked.front()), held);
    std::printf("[ kill -9 ] chat delete: conversation file gone, %s holds %zu files\n", marked.front().c_str(),
                FilesBelow(chats + "/" + marked.front()));

    // The next start removes it.
    ProgramRun run(home);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kDurableStartLimit)) << run.Log();
    EXPECT_EQ(NamesStarting(chats, ""), std::vector<std::string> {});
    EXPECT_EQ(FilesBelow(chats), 0u);
    ::kill(run.Pid(), SIGTERM);
    EXPECT_NE(run.WaitExit(), -1);
}
