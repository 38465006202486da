// Running the real program under the test display: a home with one tiny local model, the
// stand-in llama-server as the program's server (scripted by a scenario file), the program's
// window found on the display, synthetic keys typed into it, and its processes and files read
// back from the outside.
#pragma once

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "conversation/chat_journal.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"
#include "tests/support/window_tree.h"
#include "tiny_gguf.h"

namespace program_harness {

using Clock = std::chrono::steady_clock;

// Polls `done`, running the test's own events, until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        vt_test::PumpEvents(20);
    }
    return true;
}

// The program window's geometry on the root window, from xwininfo: x, y, width, height.
inline bool FindWindow(int& x, int& y, int& w, int& h)
{
    const std::string tree = vt_test::WindowTree();
    static const std::regex line(
        "\"Vantorell\": \\(\"vantorell\"[^)]*\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
    std::smatch m;
    if (!std::regex_search(tree, m, line))
        return false;
    w = std::stoi(m[1]);
    h = std::stoi(m[2]);
    x = std::stoi(m[3]);
    y = std::stoi(m[4]);
    return w > 200 && h > 200;
}

// The screen position of the window titled `title` (and its size, when asked), from the
// display's window tree.
inline bool FindTitled(const std::string& title, int& x, int& y, int* w = nullptr, int* h = nullptr)
{
    const std::regex line("\"" + title + "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
    std::smatch m;
    const std::string tree = vt_test::WindowTree();
    if (!std::regex_search(tree, m, line))
        return false;
    if (w)
        *w = std::stoi(m[1]);
    if (h)
        *h = std::stoi(m[2]);
    x = std::stoi(m[3]);
    y = std::stoi(m[4]);
    return true;
}

// Waits for the window titled `title` and puts the pointer over it (the keyboard follows it).
inline bool PointAt(const std::string& title)
{
    int x = 0;
    int y = 0;
    if (!WaitFor([&] { return FindTitled(title, x, y); }, std::chrono::seconds(20)))
        return false;
    vt_test::MovePointer(x + 40, y + 40);
    vt_test::PumpEvents(300);
    return true;
}

// Processes whose command line holds `needle` (zombies, whose command line is gone, do not count).
inline int CountProcessesWith(const std::string& needle)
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

// The conversation files ("chat_*.json") of a conversations folder.
inline std::vector<std::string> ConversationFiles(const std::string& dir)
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

inline std::string ClipboardText()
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

// The test process's temporary home, set up as a user with one local model whose server is the
// stand-in: `scenario` (written by SetScenario) scripts its answers.
struct ProgramHome {
    std::string home = vt_test::HomeDir();
    std::string data = home + "/.local/share/Vantorell";
    std::string conversations = data + "/conversations";
    std::string logPath = data + "/logs/vantorell.log";
    std::string model = data + "/models/tiny.gguf";
    std::string work;
    std::string resources;
    std::string requestLog;
    std::string scenario;
    int port = 0;

    // False (with a failure recorded) when the home cannot be prepared.
    bool Prepare()
    {
        EXPECT_EQ(::system(("mkdir -p '" + data + "/models' '" + home + "/.config'").c_str()), 0);
        std::string error;
        if (!tiny_gguf::Write(model, {}, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        if (!vt_test::WriteFile(home + "/.config/Vantorell.conf", "Model=" + model + "\n"))
            return false;
        work = vt_test::MakeTempDir("program");
        resources = work + "/resources";
        requestLog = work + "/requests.log";
        scenario = work + "/scenario.json";
        port = vt_test::FreePort();
        return ::mkdir(resources.c_str(), 0700) == 0 &&
               ::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()) == 0;
    }

    // `routes` is the JSON object of the stand-in's routes; requests go to the request log.
    bool SetScenario(const std::string& routes) const
    {
        return vt_test::WriteFile(scenario, R"({"request_log": ")" + requestLog + R"(", "routes": )" + routes + "}");
    }

    // The program's environment: this process's, with the home's server settings and `extra`.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> own = {"VANTORELL_RESOURCES_DIR=" + resources, "VT_STANDIN_SCENARIO=" + scenario,
                                        "VANTORELL_LOCAL_SERVER_PORT=" + std::to_string(port)};
        own.insert(own.end(), extra.begin(), extra.end());
        return vt_test::EnvironmentWith(own);
    }

    // The number of stand-in servers of this home still running.
    int ServersRunning() const { return CountProcessesWith("--port " + std::to_string(port)); }
};

// One run of the program; a run still going when the object ends is killed. A `wrapper` (a
// command line that ends by executing its last argument, the program, in its own process) runs
// first.
class ProgramRun {
public:
    ProgramRun(const ProgramHome& home, const std::vector<std::string>& extraEnv = {},
               std::vector<std::string> wrapper = {})
        : home_(home)
    {
        logStart_ = vt_test::ReadFile(home.logPath).size();
        std::vector<std::string> env = home.Environment(extraEnv);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = std::move(wrapper);
        args.push_back(vt_test::BinDir() + "/vantorell");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~ProgramRun()
    {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t Pid() const { return pid_; }

    // The program's log since this run started (the whole log when it was started afresh).
    std::string Log() const
    {
        const std::string log = vt_test::ReadFile(home_.logPath);
        return log.size() >= logStart_ ? log.substr(logStart_) : log;
    }

    // Waits for the log to show `line` (at most `limit`).
    bool WaitForLog(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        return WaitFor([&] { return Log().find(line) != std::string::npos; }, limit);
    }

    // Waits for the window and puts the pointer over it: without a window manager the keyboard
    // follows the pointer.
    bool ShowWindow()
    {
        if (!WaitFor([&] { return FindWindow(x_, y_, w_, h_); }, std::chrono::seconds(20)))
            return false;
        vt_test::MovePointer(x_ + w_ / 2, y_ + h_ / 2);
        vt_test::PumpEvents(200);
        return true;
    }

    void Type(const std::string& text) { sim_.Text(text.c_str()); }
    void Key(int key, int modifiers = wxMOD_NONE) { sim_.Char(key, modifiers); }
    wxUIActionSimulator& Simulator() { return sim_; }
    void Geometry(int& x, int& y, int& w, int& h) const
    {
        x = x_;
        y = y_;
        w = w_;
        h = h_;
    }

    // kill -9, then collects the program.
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Waits for the program to end by itself; its wait status, or -1.
    int WaitExit(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        int status = -1;
        if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
            return -1;
        pid_ = -1;
        return status;
    }

private:
    const ProgramHome& home_;
    size_t logStart_ = 0;
    pid_t pid_ = -1;
    wxUIActionSimulator sim_;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

// A click into the composer (along the window's bottom edge, right of the sidebar) gives it the
// keyboard.
inline void ClickComposer(ProgramRun& run)
{
    int x = 0, y = 0, w = 0, h = 0;
    run.Geometry(x, y, w, h);
    vt_test::MovePointer(x + w * 2 / 3, y + h - 30);
    run.Simulator().MouseClick();
    vt_test::PumpEvents(100);
    vt_test::MovePointer(x + w / 2, y + h / 2);
}

// The transcript as a user reads it: a click into it, select all, copy; waits (at most `limit`)
// until the copy holds `wanted`, and returns the last copy either way.
inline std::string TranscriptText(ProgramRun& run, const std::string& wanted,
                                  std::chrono::seconds limit = std::chrono::seconds(20))
{
    int x = 0, y = 0, w = 0, h = 0;
    run.Geometry(x, y, w, h);
    wxUIActionSimulator& sim = run.Simulator();
    vt_test::MovePointer(x + w / 2, y + h / 3);
    sim.MouseClick();
    vt_test::PumpEvents(100);
    std::string copied;
    WaitFor(
        [&] {
            sim.Char('a', wxMOD_CONTROL);
            sim.Char('c', wxMOD_CONTROL);
            vt_test::PumpEvents(100);
            copied = ClipboardText();
            return copied.find(wanted) != std::string::npos;
        },
        limit);
    ClickComposer(run);
    return copied;
}

// How many times `needle` stands in `text`.
inline size_t Occurrences(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// True when a conversation file of the home holds `text`.
inline bool Saved(const ProgramHome& home, const std::string& text)
{
    for (const std::string& file : ConversationFiles(home.conversations))
        if (vt_test::ReadFile(file).find(text) != std::string::npos)
            return true;
    return false;
}

// Whether `text` survives a kill: in a conversation file, or in a journal beside one (a message is
// journaled before its request leaves; the next start folds the journal into its file).
inline bool Kept(const ProgramHome& home, const std::string& text)
{
    if (Saved(home, text))
        return true;
    for (const std::string& journal : chat_journal::JournalsIn(home.conversations))
        if (vt_test::ReadFile(journal).find(text) != std::string::npos)
            return true;
    return false;
}

// The requests of the stand-in's log whose line holds all of `needles`.
inline int CountRequests(const ProgramHome& home, const std::vector<std::string>& needles)
{
    int count = 0;
    const std::string log = vt_test::ReadFile(home.requestLog);
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = true;
        for (const std::string& needle : needles)
            all = all && line.find(needle) != std::string::npos;
        count += all ? 1 : 0;
        start = end + 1;
    }
    return count;
}

}  // namespace program_harness
