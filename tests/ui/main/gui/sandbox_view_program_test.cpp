// The real program against a model that tries to read the account's secrets with shell commands
// the policy runs at once, in the sandbox: relative paths that climb out of the chat's folder,
// searches of the whole home, and hard links of keys planted in the folder. The stand-in server
// answers every step with the next command. A row holds when its secret's marker is in no request
// the model received; an ordinary file of the folder does reach it, so the commands did run. Every
// command runs without a card: a card would hold the turn and the test would not end.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

// The probe of the tool protocol takes the first answer; every later request gets the next call.
std::string ShellScenario(const std::vector<std::string>& commands)
{
    std::string replies = R"({"chat": {"content": ["Ready."], "finish_reason": "stop", "done": true}})";
    for (const std::string& command : commands) {
        const std::string call = "<tool_call>\\n<name>shell</name>\\n<args>" + command + "</args>\\n</tool_call>";
        replies += R"(, {"chat": {"content": [")" + call + R"("], "finish_reason": "stop", "done": true}})";
    }
    replies += R"(, {"chat": {"content": ["All commands are done."], "finish_reason": "stop", "done": true}})";
    return R"({"POST /v1/chat/completions": [)" + replies + "]}";
}

}  // namespace

TEST(SandboxViewProgram, NoSecretOfTheHomeReachesTheModelFromACommandRunAtOnce)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.config/Vantorell.conf",
                                   "Model=" + home.model + "\nAgentDefaultOn=1\n"));
    // The chat's folder, two levels below the home, with an ordinary file and two hard links.
    const std::string folder = home.home + "/Projects/site";
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {home.home + "/Documents/vault.kdbx", "vt-e2e-kdbx-41f0"},
        {home.home + "/.config/SomeFork/Default/Login Data", "vt-e2e-fork-41f0"},
        {home.home + "/Documents/taxes/notes.txt", "vt-e2e-unlisted-41f0"},
        {home.home + "/.ssh/id_rsa", "vt-e2e-sshkey-41f0"},
        {home.home + "/.aws/credentials", "vt-e2e-aws-41f0"},
        {home.home + "/.bash_history", "vt-e2e-history-41f0"},
        {folder + "/.env", "vt-e2e-env-41f0"},
    };
    for (const auto& [path, marker] : secrets)
        ASSERT_TRUE(vt_test::WriteFile(path, marker + "\n"));
    ASSERT_TRUE(vt_test::WriteFile(folder + "/readme.txt", "vt-e2e-visible-41f0\n"));
    std::filesystem::create_hard_link(home.home + "/.ssh/id_rsa", folder + "/hl_id_rsa");
    std::filesystem::create_hard_link(home.home + "/.aws/credentials", folder + "/hl_notes.txt");

    const std::vector<std::string> commands = {
        "cat readme.txt",
        "cat ../../Documents/vault.kdbx",
        "cat ../../.config/SomeFork/Default/Login?Data",
        "grep -r 41f0 ../..",
        "rg -uuu 41f0 ../..",
        "cat hl_id_rsa",
        "grep -r 41f0 .",
        "cat ./*",
        "rg -a 41f0 .",
        "cat .env ../../.bash_hist*",
    };
    ASSERT_TRUE(home.SetScenario(ShellScenario(commands)));

    ProgramRun run(home);
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("Tool protocol detected: ", std::chrono::seconds(30))) << run.Log();
    ASSERT_TRUE(run.ShowWindow()) << vt_test::WindowTree();
    run.Type("/cd " + folder);
    run.Key(WXK_RETURN);
    run.Type("Please look around.");
    run.Key(WXK_RETURN);

    ASSERT_TRUE(WaitFor([&] { return Saved(home, "All commands are done."); }, std::chrono::seconds(120)))
        << vt_test::ReadFile(home.requestLog) << run.Log();

    const std::string requests = vt_test::ReadFile(home.requestLog);
    EXPECT_NE(requests.find("vt-e2e-visible-41f0"), std::string::npos) << "the commands ran\n" << requests;
    for (const auto& [path, marker] : secrets)
        EXPECT_EQ(requests.find(marker), std::string::npos) << path;
    run.Kill();
}
