// The real program, end to end under the test display: it starts the stand-in llama-server on a
// small GGUF file itself; the test types a message with synthetic input, reads the answer back
// from the transcript through the clipboard and closes the window with Ctrl+W.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dir.h>
#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"
#include "tiny_gguf.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done`, running the test's own events, until it holds or `limit` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        vt_test::PumpEvents(20);
    }
    return true;
}

std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The program window's geometry on the root window, from xwininfo: x, y, width, height.
bool FindWindow(int& x, int& y, int& w, int& h)
{
    const std::string tree = RunCommand("xwininfo -root -tree 2>/dev/null");
    static const std::regex line("\"Vantorell\": \\(\"vantorell\"[^)]*\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
    std::smatch m;
    if (!std::regex_search(tree, m, line))
        return false;
    w = std::stoi(m[1]);
    h = std::stoi(m[2]);
    x = std::stoi(m[3]);
    y = std::stoi(m[4]);
    return w > 200 && h > 200;
}

// Processes whose command line holds `needle`.
int CountProcessesWith(const std::string& needle)
{
    int count = 0;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::string cmd = vt_test::ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
            for (char& c : cmd)
                if (c == '\0')
                    c = ' ';
            if (cmd.find(needle) != std::string::npos)
                ++count;
        }
        ::closedir(d);
    }
    return count;
}

std::vector<std::string> ConversationFiles(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("chat_", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json")
                files.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    return files;
}

std::string ClipboardText()
{
    std::string text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
            text = data.GetText().utf8_string();
        wxTheClipboard->Close();
    }
    return text;
}

}  // namespace

TEST(ChatTurnProgram, ATypedMessageGetsTheScriptedAnswerAndIsSaved)
{
    const std::string home = vt_test::HomeDir();
    const std::string data = home + "/.local/share/Vantorell";
    const std::string models = data + "/models";
    ASSERT_EQ(::system(("mkdir -p '" + models + "' '" + home + "/.config'").c_str()), 0);
    const std::string model = models + "/tiny.gguf";
    std::string error;
    ASSERT_TRUE(tiny_gguf::Write(model, {}, error)) << error;
    ASSERT_TRUE(vt_test::WriteFile(home + "/.config/Vantorell.conf", "Model=" + model + "\n"));

    const std::string work = vt_test::MakeTempDir("program");
    const std::string resources = work + "/resources";
    ASSERT_EQ(::mkdir(resources.c_str(), 0700), 0);
    ASSERT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
    const std::string requestLog = work + "/requests.log";
    const std::string scenario = work + "/scenario.json";
    ASSERT_TRUE(vt_test::WriteFile(scenario, R"({"request_log": ")" + requestLog + R"(",
        "routes": {"POST /v1/chat/completions": [
          {"chat": {"content": ["The answer ", "is forty-two."], "finish_reason": "stop", "usage": true,
                    "timings": true, "done": true}}]}})"));
    const int port = vt_test::FreePort();

    const std::vector<std::string> own = {"VANTORELL_RESOURCES_DIR=" + resources, "VT_STANDIN_SCENARIO=" + scenario,
                                          "VANTORELL_LOCAL_SERVER_PORT=" + std::to_string(port)};
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& mine : own)
            replaced = replaced || entry.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = vt_test::BinDir() + "/vantorell";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    const std::string logPath = data + "/logs/vantorell.log";
    ASSERT_TRUE(WaitFor([&] { return vt_test::ReadFile(logPath).find("Accepted server ready event") != std::string::npos; },
                        std::chrono::seconds(60)))
        << vt_test::ReadFile(logPath);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return FindWindow(x, y, w, h); }, std::chrono::seconds(20)))
        << RunCommand("xwininfo -root -tree");

    // Without a window manager the keyboard follows the pointer: put it over the window.
    wxUIActionSimulator sim;
    sim.MouseMove(x + w / 2, y + h / 2);
    vt_test::PumpEvents(200);
    sim.Text("What is the answer?");
    sim.Char(WXK_RETURN);

    ASSERT_TRUE(WaitFor(
        [&] {
            for (const std::string& file : ConversationFiles(data + "/conversations"))
                if (vt_test::ReadFile(file).find("is forty-two.") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << vt_test::ReadFile(requestLog);

    // Read the transcript as a user would: click into it, select all, copy.
    sim.MouseMove(x + w / 2, y + h / 3);
    sim.MouseClick();
    vt_test::PumpEvents(100);
    std::string copied;
    ASSERT_TRUE(WaitFor(
        [&] {
            sim.Char('a', wxMOD_CONTROL);
            sim.Char('c', wxMOD_CONTROL);
            vt_test::PumpEvents(100);
            copied = ClipboardText();
            return copied.find("The answer is forty-two.") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << copied;
    EXPECT_NE(copied.find("What is the answer?"), std::string::npos) << copied;

    sim.MouseMove(x + w / 2, y + h / 2);
    sim.Char('w', wxMOD_CONTROL);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)));
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(WaitFor([&] { return CountProcessesWith("--port " + std::to_string(port)) == 0; },
                        std::chrono::seconds(10)));

    // The stand-in saw one chat request carrying the typed text (besides the tool-protocol probe).
    const std::string requests = vt_test::ReadFile(requestLog);
    size_t chats = 0;
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"/v1/chat/completions\"") != std::string::npos &&
            line.find("What is the answer?") != std::string::npos)
            ++chats;
    EXPECT_EQ(chats, 1u) << requests;

    const std::vector<std::string> files = ConversationFiles(data + "/conversations");
    ASSERT_EQ(files.size(), 1u);
    const std::string saved = vt_test::ReadFile(files[0]);
    EXPECT_NE(saved.find("[Session context: current local date/time is "), std::string::npos) << saved;
    EXPECT_NE(saved.find("What is the answer?"), std::string::npos);
    EXPECT_NE(saved.find("\"assistant\""), std::string::npos);
    EXPECT_NE(saved.find("The answer is forty-two."), std::string::npos);
}
