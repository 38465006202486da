// The settings store: loading with its clamps and defaults, the setters' saving and log lines,
// the directly stored keys and the lazily loaded stores.
#include <algorithm>
#include <gtest/gtest.h>
#include <wx/app.h>

#include <functional>
#include <sys/stat.h>

#include "app/app_state.h"
#include "app/base/secrets_store.h"
#include "inference/endpoint_store.h"
#include "server/server_manager.h"
#include "tests/app/app_test_support.h"

using vt_app_test::LogMessages;
using vt_app_test::SettingsLines;
using vt_app_test::SettingsPath;

namespace {

// Drives AppState through its public calls and checks the results from outside, in the settings
// file on disk and in the log. A typical test creates an AppState, starts its logger, drains the
// start-up messages, calls setters and then compares what reached the file and the log. The
// fixture sets the application name before each test body, because the settings path depends on
// it. It also remembers how much of the log was already read, so each check sees only messages
// written since the previous one. Expected lines are compared literally, so rewording a log
// message in the program means changing it here too.
class AppStateTest : public ::testing::Test {
protected:
    // wxTheApp must already exist when this runs, as the helper sets the names through it.
    void SetUp() override { vt_app_test::UseVantorellIdentity(); }

    static std::string LogPath() { return ServerManager::GetLogsDir() + "/vantorell.log"; }

    // Log messages written after the ones already in the file.
    std::vector<std::string> NewLogMessages()
    {
        // The whole log is read again on each call and the first seen_ messages are skipped: with
        // seen_ at 2 and five messages in the file, three are returned and seen_ becomes 5.
        auto all = LogMessages(LogPath());
        // The min keeps the start iterator within the vector if the log now has fewer messages
        // than were seen before; the result is then empty.
        std::vector<std::string> fresh(all.begin() + std::min(seen_, all.size()), all.end());
        seen_ = all.size();
        return fresh;
    }

    // Compares whole lines against a fresh read of the file, so it sees what is on disk and not
    // what the state holds. Position and group are not considered, and a missing file gives false.
    static bool HasLine(const std::string& line)
    {
        for (const auto& l : SettingsLines())
            if (l == line)
                return true;
        return false;
    }

    // Count of messages already handed out. GoogleTest builds a new fixture for each test, so it
    // starts at 0 and the first call returns the entire log.
    size_t seen_ = 0;
};

// True for a folder as well as a file, and false whenever stat fails, whatever the reason.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(AppStateTest, SettingsFileAndDataFolderAreDifferentPaths)
{
    AppState state;
    // The explicit save creates the file, since constructing or loading a state does not; without
    // it the stat below would fail.
    state.SaveSettings();
    ServerManager::EnsureDataDirs();
    const std::string home = vt_test::HomeDir();
    EXPECT_EQ(SettingsPath(), home + "/.config/Vantorell.conf");
    EXPECT_EQ(ServerManager::GetDataDir(), home + "/.local/share/Vantorell");
    struct stat st {};
    // ASSERT stops the test here, so the mode bits are not judged from a structure that stat never
    // filled.
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::stat(ServerManager::GetDataDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(AppStateTest, MissingFileGivesAllDefaults)
{
    AppState state;
    state.LoadSettings();
    EXPECT_EQ(state.GetModel(), "");
    EXPECT_EQ(state.GetApiBaseUrl(), "http://127.0.0.1:18384");
    EXPECT_EQ(state.GetCtxSize(), 8192);
    EXPECT_EQ(state.GetFontSize(), 15);
    EXPECT_FALSE(state.IsAgentDefaultOn());
    EXPECT_TRUE(state.IsContextMeterOn());
    EXPECT_FALSE(state.IsContextHudOpen());
    EXPECT_TRUE(state.IsKvCacheQ8());
    EXPECT_TRUE(state.IsMtpEnabled());
    EXPECT_EQ(state.GetAgentMaxToolSteps(), 40);
    EXPECT_EQ(state.GetTheme().id, "nord");
    // The target is derived even without a file: it repeats the default base URL and is marked as
    // local and plain HTTP.
    const InferenceTarget& t = state.GetActiveTarget();
    EXPECT_EQ(t.base_url, "http://127.0.0.1:18384");
    EXPECT_EQ(t.api_path, "/v1/chat/completions");
    EXPECT_TRUE(t.is_local);
    EXPECT_FALSE(t.use_https);
    EXPECT_EQ(t.model, "");

    // The server's port is the one in the default URL, and its context size and the two switches
    // repeat the values read above.
    ServerConfig c = state.MakeServerConfig();
    EXPECT_EQ(c.port, 18384);
    EXPECT_EQ(c.gpuLayers, -1);
    EXPECT_EQ(c.contextSize, 8192);
    EXPECT_EQ(c.threads, 0);
    EXPECT_EQ(c.flashAttention, 1);
    EXPECT_TRUE(c.kvCacheQ8);
    EXPECT_TRUE(c.mtpEnabled);
    EXPECT_FALSE(FileExists(SettingsPath()));  // loading writes nothing
}

// Each row is a complete settings file, the getter to read and the expected text. Out-of-range
// numbers move to the nearest limit: a context length of 1000 becomes 4096 and 999999 becomes
// 262144. Zero, negative or unreadable context lengths give the default 8192 instead of the lower
// limit.
TEST_F(AppStateTest, LoadClampsAndDefaultsEveryKey)
{
    using Read = std::function<std::string(const AppState&)>;
    const Read ctx = [](const AppState& s) { return std::to_string(s.GetCtxSize()); };
    // The limits are 10 and 24, but 0 counts as unset: 9 loads as 10 while 0 loads as 15.
    const Read font = [](const AppState& s) { return std::to_string(s.GetFontSize()); };
    // Values are held between 4 and 60, with one exception: a stored 12 loads as 40, although 13
    // stays 13.
    const Read steps = [](const AppState& s) { return std::to_string(s.GetAgentMaxToolSteps()); };
    // Joins the setting and the active target's copy, so one row proves that loading updates both.
    // With an empty model only the separator is left.
    const Read model = [](const AppState& s) { return s.GetModel() + "|" + s.GetActiveTarget().model; };
    const Read url = [](const AppState& s) { return s.GetApiBaseUrl() + "|" + s.GetActiveTarget().base_url; };
    // Theme ids are matched by exact case and an unknown one falls back to dark, so "Nord" gives
    // "dark". That differs from an absent key, which gives "nord".
    const Read theme = [](const AppState& s) { return s.GetTheme().id; };
    // One digit per switch, in the order agent default, context meter, HUD, KV cache, MTP. The
    // defaults read "01011"; the last row inverts all five and reads "10100".
    const Read flags = [](const AppState& s) {
        return std::string() + (s.IsAgentDefaultOn() ? "1" : "0") + (s.IsContextMeterOn() ? "1" : "0") +
               (s.IsContextHudOpen() ? "1" : "0") + (s.IsKvCacheQ8() ? "1" : "0") + (s.IsMtpEnabled() ? "1" : "0");
    };
    struct Case {
        const char* file;
        Read read;
        const char* expected;
    };
    const Case cases[] = {
        {"ContextLength=0\n", ctx, "8192"},
        {"ContextLength=-5\n", ctx, "8192"},
        {"ContextLength=1000\n", ctx, "4096"},
        {"ContextLength=999999\n", ctx, "262144"},
        {"ContextLength=32768\n", ctx, "32768"},
        {"ContextLength=lots\n", ctx, "8192"},
        {"ChatFontSize=9\n", font, "10"},
        {"ChatFontSize=30\n", font, "24"},
        {"ChatFontSize=0\n", font, "15"},
        {"ChatFontSize=18\n", font, "18"},
        {"AgentMaxToolSteps=12\n", steps, "40"},
        {"AgentMaxToolSteps=3\n", steps, "4"},
        {"AgentMaxToolSteps=100\n", steps, "60"},
        {"AgentMaxToolSteps=13\n", steps, "13"},
        {"AgentMaxToolSteps=0\n", steps, "40"},
        {"Model=\n", model, "|"},
        {"Model=/m/a.gguf\n", model, "/m/a.gguf|/m/a.gguf"},
        {"ApiBaseUrl=\n", url, "http://127.0.0.1:18384|http://127.0.0.1:18384"},
        {"ApiBaseUrl=http://10.0.0.2:9000\n", url, "http://10.0.0.2:9000|http://10.0.0.2:9000"},
        {"Theme=dracula\n", theme, "dracula"},
        {"Theme=system\n", theme, "system"},
        {"Theme=Nord\n", theme, "dark"},
        {"", flags, "01011"},
        {"AgentDefaultOn=1\nContextMeterOn=0\nContextHudOpen=1\nKvCacheQ8=0\nMtpEnabled=0\n", flags, "10100"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), c.file));
        // A new state per row, so no value loaded for an earlier row can satisfy a later one.
        AppState state;
        state.LoadSettings();
        EXPECT_EQ(c.read(state), c.expected) << "settings file: " << c.file;
    }
}

// Each row first sets the value already held, which must touch neither file nor log, and then a
// different one. Numbers are clamped before saving and logging: a context length of 1000 is saved
// and logged as 4096. The theme differs, as "Bogus" is saved as dark while the log line keeps the
// requested name.
TEST_F(AppStateTest, SettersSaveOnlyOnChangeAndLogExactLines)
{
    struct Case {
        // Relies on the built-in default, because the loop never loads a file. Changing a default
        // in the program means changing the value in this call as well.
        std::function<void(AppState&)> unchanged;  // same value as the current one
        std::function<void(AppState&)> change;
        const char* savedLine;
        const char* logLine;  // empty: the setter logs nothing
    };
    const Case cases[] = {
        {[](AppState& s) { s.SetCtxSize(8192); }, [](AppState& s) { s.SetCtxSize(1000); }, "ContextLength=4096",
         "Context length changed from 8192 to 4096"},
        {[](AppState& s) { s.SetFontSize(15); }, [](AppState& s) { s.SetFontSize(100); }, "ChatFontSize=24",
         "Chat font size changed from 15 to 24pt"},
        {[](AppState& s) { s.SetAgentMaxToolSteps(40); }, [](AppState& s) { s.SetAgentMaxToolSteps(12); },
         "AgentMaxToolSteps=12", "Agent max tool steps changed from 40 to 12"},
        {[](AppState& s) { s.SetAgentDefaultOn(false); }, [](AppState& s) { s.SetAgentDefaultOn(true); },
         "AgentDefaultOn=1", "Agent default changed to ON"},
        {[](AppState& s) { s.SetContextMeterOn(true); }, [](AppState& s) { s.SetContextMeterOn(false); },
         "ContextMeterOn=0", "Context meter changed to OFF"},
        {[](AppState& s) { s.SetContextHudOpen(false); }, [](AppState& s) { s.SetContextHudOpen(true); },
         "ContextHudOpen=1", ""},
        {[](AppState& s) { s.SetKvCacheQ8(true); }, [](AppState& s) { s.SetKvCacheQ8(false); }, "KvCacheQ8=0",
         "8-bit KV cache changed to OFF"},
        {[](AppState& s) { s.SetMtpEnabled(true); }, [](AppState& s) { s.SetMtpEnabled(false); }, "MtpEnabled=0",
         "Multi-token prediction changed to OFF"},
        {[](AppState& s) { s.SetTheme("nord"); }, [](AppState& s) { s.SetTheme("Bogus"); }, "Theme=dark",
         "Theme changed from 'nord' to 'Bogus'"},
    };
    // The settings file is removed at the start of each round; otherwise the save from the
    // previous row would make the check after the unchanged call fail.
    for (const Case& c : cases) {
        ::unlink(SettingsPath().c_str());
        AppState state;
        state.InitializeLogger();
        // Discards what starting the logger wrote, so the next call returns only the setter's own
        // output.
        NewLogMessages();
        c.unchanged(state);
        EXPECT_FALSE(FileExists(SettingsPath())) << c.savedLine;
        EXPECT_TRUE(NewLogMessages().empty()) << c.savedLine;

        c.change(state);
        EXPECT_TRUE(HasLine(c.savedLine)) << c.savedLine;
        auto lines = NewLogMessages();
        ASSERT_FALSE(lines.empty()) << c.savedLine;
        // A search from position 0 backwards can match only at the start, so this is a prefix
        // test. The prefix ends before the theme's value, which one of the rows changes.
        EXPECT_EQ(lines[0].rfind("Settings saved - Model: , API: http://127.0.0.1:18384, Theme: ", 0), 0u)
            << lines[0];
        // Tests the first character, so an empty string means that the save line is the only one
        // expected. Otherwise the setter's own line must come second, after the save line.
        if (*c.logLine) {
            ASSERT_EQ(lines.size(), 2u) << c.savedLine;
            EXPECT_EQ(lines[1], c.logLine);
        } else {
            EXPECT_EQ(lines.size(), 1u) << c.savedLine;
        }
    }
}

// A save must rewrite the keys AppState holds without dropping those it does not, including a
// named group and its entry. The file is therefore filled with foreign keys before the state loads
// it.
TEST_F(AppStateTest, SaveWritesEveryHeldKeyAndKeepsOtherSubsystemsKeys)
{
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "ModelsFolderOverride=/data/models\n"
                                                   "WorkspaceFolderOverride=/data/ws\n"
                                                   "[ToolCapabilities]\n"
                                                   "qwen=2\n"));
    AppState state;
    state.InitializeLogger();
    NewLogMessages();
    state.LoadSettings();
    // SetModel logs its change but does not save. The new model reaches the file through the save
    // that SetFontSize triggers, which is why the log shows one save line, between the two change
    // lines.
    state.SetModel("/m/b.gguf");
    state.SetFontSize(12);
    for (const char* line : {"Model=/m/b.gguf", "ApiBaseUrl=http://127.0.0.1:18384", "Theme=nord",
                             "ContextLength=8192", "ChatFontSize=12", "AgentDefaultOn=0", "ContextMeterOn=1",
                             "ContextHudOpen=0", "KvCacheQ8=1", "MtpEnabled=1", "AgentMaxToolSteps=40",
                             "ModelsFolderOverride=/data/models", "WorkspaceFolderOverride=/data/ws",
                             "[ToolCapabilities]", "qwen=2"})
        EXPECT_TRUE(HasLine(line)) << line;
    // The override is read through ServerManager, which shows that it is still usable after the
    // save and not merely present as text.
    EXPECT_EQ(ServerManager::GetModelsDirOverride(), "/data/models");
    auto lines = NewLogMessages();
    // Loading happened after the log was drained, so exactly three lines also means that
    // LoadSettings logged nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Model changed from '' to '/m/b.gguf'");
    EXPECT_EQ(lines[1], "Settings saved - Model: /m/b.gguf, API: http://127.0.0.1:18384, Theme: nord, "
                        "CtxSize: 8192, FontSize: 12");
    EXPECT_EQ(lines[2], "Chat font size changed from 15 to 12pt");
}

TEST_F(AppStateTest, ModelUrlAndTargetSetters)
{
    AppState state;
    state.InitializeLogger();
    NewLogMessages();

    // Both start as true, so the checks below prove that the call clears them when nothing
    // changed.
    bool modelChanged = true, apiChanged = true;
    EXPECT_FALSE(state.UpdateSettings("", "http://127.0.0.1:18384", modelChanged, apiChanged));
    EXPECT_FALSE(modelChanged);
    EXPECT_FALSE(apiChanged);
    EXPECT_FALSE(FileExists(SettingsPath()));
    EXPECT_TRUE(NewLogMessages().empty());

    // Changing both at once returns true and sets both flags. The setting changes are logged first
    // and the summary line last.
    EXPECT_TRUE(state.UpdateSettings("/m/c.gguf", "http://127.0.0.1:9999", modelChanged, apiChanged));
    EXPECT_TRUE(modelChanged);
    EXPECT_TRUE(apiChanged);
    // The local target rebuilt for the new URL carries the new model.
    EXPECT_EQ(state.GetActiveTarget().model, "/m/c.gguf");
    EXPECT_EQ(state.GetActiveTarget().base_url, "http://127.0.0.1:9999");
    auto lines = NewLogMessages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Model changed from '' to '/m/c.gguf'");
    EXPECT_EQ(lines[1], "API URL changed from 'http://127.0.0.1:18384' to 'http://127.0.0.1:9999'");
    EXPECT_EQ(lines[3], "Settings updated - Model changed: Yes, API changed: Yes");

    InferenceTarget remote;
    remote.base_url = "https://api.example.test";
    remote.model = "gpt-x";
    remote.is_local = false;
    remote.use_https = true;
    // Switching to a remote target replaces the base URL but leaves the stored model alone:
    // GetModel still returns the local path while the target carries "gpt-x". The file keeps the
    // old URL until the next save.
    state.SetActiveTarget(remote);
    EXPECT_EQ(state.GetApiBaseUrl(), "https://api.example.test");
    EXPECT_EQ(state.GetModel(), "/m/c.gguf");
    EXPECT_EQ(state.GetActiveTarget().model, "gpt-x");
    lines = NewLogMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Active endpoint changed from 'http://127.0.0.1:9999' to 'https://api.example.test' (remote)");
    EXPECT_TRUE(HasLine("ApiBaseUrl=http://127.0.0.1:9999"));  // not saved yet
    state.SaveSettings();
    EXPECT_TRUE(HasLine("ApiBaseUrl=https://api.example.test"));
    // Drops the line logged by the save, so the count of zero below covers just the two repeated
    // setters.
    NewLogMessages();

    state.SetActiveTarget(remote);  // same URL: no line
    state.SetModel("/m/c.gguf");    // same model: no line
    EXPECT_EQ(NewLogMessages().size(), 0u);
}

// These values are read and written without LoadSettings or SaveSettings; the getters give their
// defaults while the file is absent.
TEST_F(AppStateTest, DirectlyStoredKeys)
{
    AppState state;
    state.InitializeLogger();
    NewLogMessages();
    EXPECT_TRUE(state.IsFirstRun());
    EXPECT_EQ(state.GetLastSelection(), "");
    EXPECT_EQ(state.GetSidebarWidth(), 360);
    EXPECT_EQ(state.GetInputAreaHeight(), 0);
    EXPECT_TRUE(state.GetCollapsedProjectIds().empty());

    state.MarkFirstRunComplete();
    state.SetLastSelection("remote:abc|gpt-x");
    // Comes back as 12, so the store applies no minimum width.
    state.SetSidebarWidth(12);
    state.SetInputAreaHeight(140);
    EXPECT_FALSE(state.IsFirstRun());
    EXPECT_EQ(state.GetLastSelection(), "remote:abc|gpt-x");
    EXPECT_EQ(state.GetSidebarWidth(), 12);
    EXPECT_EQ(state.GetInputAreaHeight(), 140);
    EXPECT_TRUE(HasLine("FirstRunCompleted=1"));
    auto lines = NewLogMessages();
    // Four setters ran but only two lines appear: the sidebar width and the input height are
    // stored silently.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "First-run onboarding completed");
    EXPECT_EQ(lines[1], "Last selection saved: remote:abc|gpt-x");

    state.SetCollapsedProjectIds({"p1", "p 2", "p3"});
    EXPECT_TRUE(HasLine("CollapsedProjects=p1,p 2,p3"));
    EXPECT_EQ(state.GetCollapsedProjectIds(), (std::vector<std::string>{"p1", "p 2", "p3"}));
    // Replaces the file behind the state's back. The getter returns the new list, so it reads the
    // file on each call. Of the four pieces in "a,,b," the two empty ones are dropped, leaving a
    // and b.
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "CollapsedProjects=a,,b,\n"));
    EXPECT_EQ(state.GetCollapsedProjectIds(), (std::vector<std::string>{"a", "b"}));
    // An empty list keeps the key with an empty value instead of removing it, and reads back as an
    // empty list.
    state.SetCollapsedProjectIds({});
    EXPECT_TRUE(HasLine("CollapsedProjects="));
    EXPECT_TRUE(state.GetCollapsedProjectIds().empty());
    EXPECT_TRUE(NewLogMessages().empty());
}

TEST_F(AppStateTest, InitializeMarksFirstRunOnlyWhenAModelIsFound)
{
    {
        // The inner block ends the state's life before the next one starts; its destruction writes
        // the shutting-down line expected below.
        AppState state;
        EXPECT_TRUE(state.Initialize());
        // Initialize succeeds without any model, but the first-run mark stays unset until a model
        // is there.
        EXPECT_TRUE(state.IsFirstRun());
    }
    // Four bytes under a .gguf name are enough to count as a found model.
    ASSERT_TRUE(vt_test::WriteFile(ServerManager::GetModelsDir() + "/tiny.gguf", "GGUF"));
    {
        AppState state;
        EXPECT_TRUE(state.Initialize());
        EXPECT_FALSE(state.IsFirstRun());
    }
    auto lines = NewLogMessages();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Vantorell log opened: " + LogPath());
    EXPECT_EQ(lines[1], "Application started - Model: , API: http://127.0.0.1:18384, Theme: nord");
    EXPECT_EQ(lines[2], "Application shutting down");
    EXPECT_EQ(lines[5], "First-run onboarding completed");
}

// The log names the port the local server really starts on (at start, on a save, on a change
// of endpoint); a stored address is named as it is.
TEST_F(AppStateTest, StartupLineNamesTheMovedLocalPort)
{
    ::setenv("VANTORELL_LOCAL_SERVER_PORT", "18999", 1);
    {
        AppState state;
        EXPECT_TRUE(state.Initialize());
        // Changes the theme to force a save, and with it a save line that names the address.
        state.SetTheme("dark");
        InferenceTarget remote;
        remote.base_url = "http://10.0.0.9:1";
        state.SetActiveTarget(remote);
        InferenceTarget local = remote;
        // The target holds the stored default port 18384, yet the log must name 18999, the port
        // from the environment variable.
        local.base_url = "http://127.0.0.1:18384";  // the stored default
        local.is_local = true;
        state.SetActiveTarget(local);
    }
    // Read after the block has closed, so the lines written while the state was destroyed are
    // checked too.
    const std::vector<std::string> first = NewLogMessages();
    for (const std::string& line : first) {
        EXPECT_EQ(line.find(":18384"), std::string::npos) << line;
        if (line.rfind("Settings saved", 0) == 0)
            EXPECT_NE(line.find("API: http://127.0.0.1:18999,"), std::string::npos) << line;
        if (line.rfind("Active endpoint changed from 'http://10.0.0.9:1'", 0) == 0)
            EXPECT_EQ(line, "Active endpoint changed from 'http://10.0.0.9:1' to 'http://127.0.0.1:18999' (local)");
    }
    // This replaces the whole file, so the dark theme saved above is gone and the second start
    // reports nord again. The stored address is not the local default, so the port from the
    // environment leaves it unchanged.
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "ApiBaseUrl=http://10.0.0.5:8080\n"));
    {
        AppState state;
        EXPECT_TRUE(state.Initialize());
    }
    ::unsetenv("VANTORELL_LOCAL_SERVER_PORT");
    std::vector<std::string> started;
    // The first batch was already consumed by NewLogMessages, so it is put back in front of the
    // new lines to keep both starts in order.
    std::vector<std::string> lines = first;
    for (const std::string& line : NewLogMessages())
        lines.push_back(line);
    for (const std::string& line : lines)
        if (line.rfind("Application started", 0) == 0)
            started.push_back(line);
    EXPECT_EQ(started, (std::vector<std::string>{
                           "Application started - Model: , API: http://127.0.0.1:18999, Theme: nord",
                           "Application started - Model: , API: http://10.0.0.5:8080, Theme: nord"}));
}

TEST_F(AppStateTest, EndpointStoreLoadsOnceAndReportsAFailedLoadOnce)
{
    ServerManager::EnsureDataDirs();
    // The broken file must be in place before the first GetEndpointStore call, since that call
    // does the loading.
    ASSERT_TRUE(vt_test::WriteFile(EndpointStore::GetEndpointsFilePath(), "{ not json"));
    AppState state;
    state.InitializeLogger();
    NewLogMessages();
    EndpointStore& first = state.GetEndpointStore();
    EndpointStore& second = state.GetEndpointStore();
    // Both calls return the same object, so the load problem is found and logged once, not once
    // per caller.
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.saving_disabled);
    auto lines = NewLogMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], first.LoadProblemText());
    // Only the start is compared, up to the opening bracket, because the parser's own wording
    // follows it.
    EXPECT_EQ(lines[0].rfind("Vantorell could not read its AI connections file " + EndpointStore::GetEndpointsFilePath() +
                                 ": endpoints.json could not be parsed (",
                             0),
              0u)
        << lines[0];
}

// Uses no fixture, as each store is given its path directly. A missing file is a normal start and
// leaves saving on, while valid JSON with an array at the top level is a failed load that turns
// saving off.
TEST(AppStateEndpointStore, MissingFileIsAnEmptyStoreAndAnObjectLoads)
{
    const std::string dir = vt_test::MakeTempDir("endpoints");
    EndpointStore missing(dir + "/endpoints.json");
    EXPECT_TRUE(missing.Load());
    EXPECT_FALSE(missing.saving_disabled);
    ASSERT_TRUE(vt_test::WriteFile(dir + "/ok.json", "{\"endpoints\": []}"));
    EndpointStore ok(dir + "/ok.json");
    EXPECT_TRUE(ok.Load());
    ASSERT_TRUE(vt_test::WriteFile(dir + "/array.json", "[]"));
    EndpointStore array(dir + "/array.json");
    EXPECT_FALSE(array.Load());
    EXPECT_TRUE(array.saving_disabled);
    EXPECT_FALSE(array.load_error.empty());
}

TEST_F(AppStateTest, SecretsStoreLoadsOnceAndReportsAFailedLoadOnce)
{
    // Planted before the first GetSecretsStore call, which is when the file is read.
    ASSERT_TRUE(vt_test::WriteFile(SecretsStore::GetSecretsFilePath(), "not a secrets file"));
    AppState state;
    state.InitializeLogger();
    NewLogMessages();
    SecretsStore& first = state.GetSecretsStore();
    SecretsStore& second = state.GetSecretsStore();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.LoadFailed());
    // Once, beside what the key store says of the keyring it found.
    const auto lines = NewLogMessages();
    const std::string failed = first.LoadProblemText();
    EXPECT_EQ(failed.rfind("Vantorell could not read its saved keys file " + SecretsStore::GetSecretsFilePath(), 0), 0u)
        << failed;
    // Counts the failure line instead of the whole log, since the number of keyring lines is not
    // fixed. The loop below then allows no other line unless it starts with "Keychain: ".
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), 1) << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
        EXPECT_TRUE(line == failed || line.rfind("Keychain: ", 0) == 0) << line;
}
