// The Skill scripts read in the background at start-up: a look-up that comes while they are read
// takes part in the reading, reads no unchanged folder a second time, and sees every change made
// before it asked, also to folders the background had already looked at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t Inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Counts the folders read, by inode and thread. Once `passes` reads went by, a read on any thread
// but the look-up's waits, for the root's listing, while the gate is shut (so the background is
// caught in the middle).
class Reads {
public:
    Reads(std::uint64_t root, int passes) : root_(root), passes_(passes) {}

    void operator()(std::uint64_t ino)
    {
        std::unique_lock lock(mutex_);
        ++count_[ino];
        if (std::this_thread::get_id() == look_up_)
            ++by_look_up_;
        else if (ino != root_ && passes_-- <= 0) {
            ++held_;
            changed_.notify_all();
            changed_.wait_for(lock, 20s, [&] { return open_; });
        }
        changed_.notify_all();
    }
    void SetLookUp(std::thread::id id)
    {
        std::lock_guard lock(mutex_);
        look_up_ = id;
    }
    // Waits until `ready()` holds (the lock held), at most a few seconds.
    template <typename Ready>
    bool WaitFor(Ready ready)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, ready);
    }
    int Held() const { return held_; }
    int ByLookUp() const { return by_look_up_; }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::map<std::uint64_t, int> Counts()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    const std::uint64_t root_;
    int passes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, int> count_;
    std::thread::id look_up_;
    int held_ = 0;
    int by_look_up_ = 0;
    bool open_ = false;
};

std::string Resolve(const std::string& name)
{
    ProjectWorkflowScriptInfo info;
    std::string error;
    return ProjectManager::ResolveSkillScript(name, info, error) ? info.path : error;
}

// 300 Skills, each with a scripts/ folder: more chunks of folders than threads read them. Every folder counts as settled at once; the process starts without saved listings.
class SkillScriptWarmUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 300; ++i) {
            const std::string skill = "warm-" + std::to_string(1000 + i);
            project_fixture::Make(skills, {skill + "/SKILL.md", skill + "/scripts/tool-" + std::to_string(1000 + i) + ".py"});
            skill_of[Inode(skills + "/" + skill)] = skill;
            folders.insert(Inode(skills + "/" + skill));
            folders.insert(Inode(skills + "/" + skill + "/scripts"));
        }
        project_store::SetListingClockForTesting([] {
            timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return (static_cast<int64_t>(now.tv_sec) + 120) * 1'000'000'000;
        });
        ProjectManager::EnsureSkillsRoot();
        project_fixture::AsInANewProcess();
        std::filesystem::remove_all(project_store::SavedListingsPath());
    }

    void TearDown() override
    {
        project_store::SetFolderReadHookForTesting(nullptr);
        project_store::SetListingClockForTesting(nullptr);
        project_fixture::AsInANewProcess();
        for (const fs::directory_entry& e : fs::directory_iterator(skills)) {
            if (e.path().filename().string().starts_with("warm-"))
                fs::remove_all(e.path());
        }
    }

    // Starts the background reading and waits until it holds, `passes` folders read.
    void StartAndHold(int passes)
    {
        reads = std::make_unique<Reads>(Inode(skills), passes);
        project_store::SetFolderReadHookForTesting([this](std::uint64_t ino) { (*reads)(ino); });
        ProjectManager::WarmSkillScriptIndex();
        ASSERT_TRUE(reads->WaitFor([&] { return reads->Held() >= 1; }));
        // A change then lands in the file system's clock after what the background looked at.
        std::this_thread::sleep_for(30ms);
    }

    // Resolves `name` on a thread of its own, which reads the chunks nobody holds, then lets the
    // background go on.
    std::string LookUpWhileHeld(const std::string& name)
    {
        auto look_up = std::async(std::launch::async, [this, name] {
            reads->SetLookUp(std::this_thread::get_id());
            return Resolve(name);
        });
        EXPECT_TRUE(reads->WaitFor([&] { return reads->ByLookUp() > 0; }));
        reads->Open();
        return look_up.get();
    }

    // Every folder was read, the unchanged ones once only, whoever read them; a changed one again
    // where it had been read before the change. A look-up then reads nothing.
    void ExpectEachReadOnce(const std::set<std::uint64_t>& changed)
    {
        const std::map<std::uint64_t, int> counts = reads->Counts();
        for (const std::uint64_t ino : folders) {
            const auto it = counts.find(ino);
            const int count = it == counts.end() ? 0 : it->second;
            if (changed.contains(ino)) {
                EXPECT_TRUE(count == 1 || count == 2) << "folder " << ino << " read " << count << " times";
            } else {
                EXPECT_EQ(count, 1) << "folder " << ino;
            }
        }
        EXPECT_EQ(Resolve("tool-1150"), skills + "/warm-1150/scripts/tool-1150.py");
        EXPECT_EQ(reads->Counts(), counts);
    }

    const std::string skills = ProjectManager::GetSkillsDir();
    std::set<std::uint64_t> folders;
    std::map<std::uint64_t, std::string> skill_of;
    std::unique_ptr<Reads> reads;
};

TEST_F(SkillScriptWarmUp, ALookUpMeanwhileTakesPartSeesEveryChangeAndReadsNothingTwice)
{
    project_fixture::Make(skills, {"warm-1000/old-name.py", "warm-1001/gone.py"});
    StartAndHold(0);
    fs::rename(skills + "/warm-1000/old-name.py", skills + "/warm-1000/new-name.py");
    fs::remove(skills + "/warm-1001/gone.py");
    project_fixture::Make(skills, {"warm-1002/scripts/added.py", "warm-new/SKILL.md", "warm-new/fresh.py"});
    // In a Skill the background's listing of the Skills folder does not hold.
    EXPECT_EQ(LookUpWhileHeld("fresh"), skills + "/warm-new/fresh.py");

    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"new-name", skills + "/warm-1000/new-name.py"},
        {"old-name", "No matching Skill script found: old-name.py"},
        {"gone", "No matching Skill script found: gone.py"},
        {"added", skills + "/warm-1002/scripts/added.py"},
        {"tool-1299", skills + "/warm-1299/scripts/tool-1299.py"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Resolve(c.name), c.answer) << c.name;
    ExpectEachReadOnce({Inode(skills), Inode(skills + "/warm-1000"), Inode(skills + "/warm-1001"),
                        Inode(skills + "/warm-1002/scripts"), Inode(skills + "/warm-new")});
}

// A script added, before the look-up, to a Skill whose folder the background had read already.
TEST_F(SkillScriptWarmUp, AScriptAddedWhereTheBackgroundHadReadIsFound)
{
    StartAndHold(60);
    std::string read_skill;
    for (const auto& [ino, count] : reads->Counts()) {
        if (skill_of.contains(ino))
            read_skill = skill_of.at(ino);
    }
    ASSERT_FALSE(read_skill.empty());
    project_fixture::Make(skills, {read_skill + "/late.py"});
    EXPECT_EQ(LookUpWhileHeld("late"), skills + "/" + read_skill + "/late.py");
    ExpectEachReadOnce({Inode(skills + "/" + read_skill)});
}

}  // namespace
