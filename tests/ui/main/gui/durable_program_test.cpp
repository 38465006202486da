// kill -9 inside the program's writes of settings and Skill imports, then a restart: what a killed
// writer leaves is the old file or the new one, never a half, and the next start removes every
// staging name whose writer is gone (and none of a writer still running).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/base/test_pause.h"
#include "projects/project_manager.h"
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
