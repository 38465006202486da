// Tests that plant files in the system's folders, which every sandbox on the machine shows, plant
// them where no other process looks. Run as root, such a test runs itself again in a mount
// namespace of its own, where each folder it plants in is an in-memory folder of its own: two
// suites run at once on one machine then neither change what the other's sandboxes show, nor
// withhold the other's output. It mounts there what it likes, too.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vt_test {

// Folders a test planted in, removed with what they hold at its end (a folder mounted on stays,
// empty, for the first process to remove).
struct PlantedFolders {
    std::vector<std::string> folders;
    ~PlantedFolders()
    {
        std::error_code ec;
        for (const std::string& folder : folders)
            std::filesystem::remove_all(folder, ec);
    }
};

// Set, to the first process's id, in the process a test runs itself again in.
inline constexpr const char* kOwnMounts = "VT_TEST_OWN_MOUNTS";

// What names of a test's own planted files end in: the same in the process the test runs itself
// again in as in the first.
inline std::string PlantTag()
{
    const char* first = std::getenv(kOwnMounts);
    return first ? std::string(first) : std::to_string(::getpid());
}

// Runs `argv` with `kOwnMounts` set; its exit status, or -1 when it could not start.
inline int RunWithOwnMountsSet(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment = {std::string(kOwnMounts) + "=" + PlantTag()};
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with(std::string(kOwnMounts) + "="))
            environment.emplace_back(*variable);
    std::vector<char*> env;
    for (std::string& variable : environment)
        env.push_back(variable.data());
    env.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), env.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True when the test ran in a process of its own, in a mount namespace of its own, and passed
// there only if this call's expectation holds: the caller returns. False when the caller goes on
// with the test: as that process, where `folders` are made (empty, in the shared file system) and
// an in-memory folder is mounted on each; or where no namespace can be had (an ordinary account,
// or one the machine refuses it), planting in the shared folders as before.
inline bool RanInMountsOfItsOwn(const std::vector<std::string>& folders)
{
    if (::geteuid() != 0)
        return false;
    if (std::getenv(kOwnMounts)) {
        for (const std::string& folder : folders) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            EXPECT_EQ(::mount("vt-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << folder;
        }
        return false;
    }
    static const bool can = RunWithOwnMountsSet({"unshare", "--mount", "--propagation", "private", "true"}) == 0;
    if (!can)
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const int status = RunWithOwnMountsSet({"unshare", "--mount", "--propagation", "private", self,
                                            std::string("--gtest_filter=") + test->test_suite_name() + "." +
                                                test->name()});
    EXPECT_EQ(status, 0) << "the test in a mount namespace of its own";
    for (const std::string& folder : folders)
        std::filesystem::remove(folder, ec);  // the empty mount point
    return true;
}

}  // namespace vt_test
