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

// Counts the folders read, by inode and thread; while the gate is shut, a read on any thread but
// the root's reader and the look-up's waits (so the background is caught in the middle).
class Reads {
public:
    explicit Reads(std::uint64_t root) : root_(root) {}

    void operator()(std::uint64_t ino)
    {
        std::unique_lock lock(mutex_);
        ++count_[ino];
        if (std::this_thread::get_id() == look_up_)
            ++by_look_up_;
        if (ino != root_ && std::this_thread::get_id() != look_up_) {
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

TEST(SkillScriptWarmUp, ALookUpMeanwhileTakesPartSeesEveryChangeAndReadsNothingTwice)
{
    const std::string skills = ProjectManager::GetSkillsDir();
    // More chunks of folders than the background has threads, each Skill with a scripts/ folder.
    std::set<std::uint64_t> folders;
    for (int i = 0; i < 300; ++i) {
        const std::string skill = "warm-" + std::to_string(1000 + i);
        project_fixture::Make(skills, {skill + "/SKILL.md", skill + "/scripts/tool-" + std::to_string(1000 + i) + ".py"});
        folders.insert(Inode(skills + "/" + skill));
        folders.insert(Inode(skills + "/" + skill + "/scripts"));
    }
    project_fixture::Make(skills, {"warm-1000/old-name.py", "warm-1001/gone.py"});
    project_store::SetListingClockForTesting([] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return (static_cast<int64_t>(now.tv_sec) + 120) * 1'000'000'000;
    });
    ProjectManager::EnsureSkillsRoot();
    project_fixture::AsInANewProcess();
    fs::remove_all(project_store::SavedListingsPath());

    Reads reads(Inode(skills));
    project_store::SetFolderReadHookForTesting([&reads](std::uint64_t ino) { reads(ino); });
    ProjectManager::WarmSkillScriptIndex();
    // The background (and the helpers it started) each hold at the first folder of a chunk.
    ASSERT_TRUE(reads.WaitFor([&] { return reads.Held() >= 1; }));
    // A change lands in the file system's clock after what the background looked at.
    std::this_thread::sleep_for(30ms);
    fs::rename(skills + "/warm-1000/old-name.py", skills + "/warm-1000/new-name.py");
    fs::remove(skills + "/warm-1001/gone.py");
    project_fixture::Make(skills, {"warm-1002/scripts/added.py", "warm-new/SKILL.md", "warm-new/fresh.py"});
    const std::set<std::uint64_t> changed = {Inode(skills), Inode(skills + "/warm-1000"), Inode(skills + "/warm-1001"),
                                             Inode(skills + "/warm-1002/scripts"), Inode(skills + "/warm-new")};

    auto look_up = std::async(std::launch::async, [&reads] {
        reads.SetLookUp(std::this_thread::get_id());
        // In a Skill the background's listing of the Skills folder does not hold.
        return Resolve("fresh");
    });
    // The look-up reads the chunks nobody holds before the background goes on.
    EXPECT_TRUE(reads.WaitFor([&] { return reads.ByLookUp() > 0; }));
    reads.Open();
    EXPECT_EQ(look_up.get(), skills + "/warm-new/fresh.py");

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

    // Every folder was read, the unchanged ones once only, whoever read them; a changed one again
    // where it had been read before the change.
    const std::map<std::uint64_t, int> counts = reads.Counts();
    for (const std::uint64_t ino : folders) {
        const auto it = counts.find(ino);
        const int count = it == counts.end() ? 0 : it->second;
        if (changed.contains(ino)) {
            EXPECT_TRUE(count == 1 || count == 2) << "folder " << ino << " read " << count << " times";
        } else {
            EXPECT_EQ(count, 1) << "folder " << ino;
        }
    }
    // A look-up now reads nothing.
    EXPECT_EQ(Resolve("tool-1150"), skills + "/warm-1150/scripts/tool-1150.py");
    EXPECT_EQ(reads.Counts(), counts);

    project_store::SetFolderReadHookForTesting(nullptr);
    project_store::SetListingClockForTesting(nullptr);
    project_fixture::AsInANewProcess();
    for (const fs::directory_entry& e : fs::directory_iterator(skills)) {
        if (e.path().filename().string().starts_with("warm-"))
            fs::remove_all(e.path());
    }
}

}  // namespace
