/*
 * Checks which paths may be handed to the desktop's default application, using real files in a
 * temporary folder, and how the paths inside a project folder are put together.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/base/launch_policy.h"
#include "tests/support/test_env.h"

TEST(LaunchPolicy, RefusesProgramsScriptsAndDesktopEntries)
{
    const std::string dir = vt_test::MakeTempDir("launch");
    // The mode is set by chmod after the write, so the umask cannot strip the execute bits that
    // some rows depend on.
    const auto file = [&](const std::string& name, const std::string& body, mode_t mode = 0644) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(vt_test::WriteFile(path, body));
        ::chmod(path.c_str(), mode);
        return path;
    };
    // Each row isolates one ground for the answer: 0614 gives execute to the group alone and is
    // still refused, and "noext" has only its "#!" line to give it away. A missing .txt is allowed
    // but a missing .desktop is not, so the name counts even without a file.
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {dir, true},
        {file("notes.md", "# Notes\n"), true},
        {file("report.pdf", "%PDF-1.7"), true},
        {file("PROJECT.md", ""), true},
        {file("tool", "plain text but executable", 0755), false},
        {file("only-group-exec.txt", "x", 0614), false},
        {file("launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n"), false},
        {file("LAUNCHER.DESKTOP", "[Desktop Entry]\n"), false},
        {file("run.sh", "echo hi\n"), false},
        {file("helper.py", "print(1)\n"), false},
        {file("noext", "#!/bin/sh\necho hi\n"), false},
        {file("data.txt", std::string("\x7f" "ELF\x02\x01", 6)), false},
        {dir + "/missing.txt", true},
        {dir + "/missing.desktop", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VtMayOpenWithDefaultApp(c.path), c.allowed) << c.path;

    // A link with a harmless name is judged by what it points at.
    const std::string link = dir + "/innocent.txt";
    // The target was created while the table above was being filled.
    ASSERT_EQ(::symlink((dir + "/launcher.desktop").c_str(), link.c_str()), 0);
    EXPECT_FALSE(VtMayOpenWithDefaultApp(link));
    EXPECT_FALSE(VtMayOpenWithDefaultApp("/bin/sh"));
}

TEST(LaunchPolicy, ProjectPathsJoinLikeThePlatform)
{
    // A trailing slash or backslash is not doubled, and an empty folder yields the bare name.
    EXPECT_EQ(VtProjectInstructionsPath("/p/Alpha"), "/p/Alpha/PROJECT.md");
    EXPECT_EQ(VtProjectSourcesPath("/p/Alpha/"), "/p/Alpha/Sources");
    EXPECT_EQ(VtProjectWorkflowsPath("C:\\p\\"), "C:\\p\\Workflows");
    EXPECT_EQ(VtProjectInstructionsPath(""), "PROJECT.md");
}
