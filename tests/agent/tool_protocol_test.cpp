// Tool-protocol detection against the stand-in llama-server: the probe's decision and its
// notes, the request it sends, the cache in the settings file, and windows joining a probe.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include <Poco/JSON/Parser.h>

#include "agent/tool_protocol.h"
#include "app/base/background_work.h"
#include "app/base/settings_file.h"
#include "server/server_manager.h"
#include "tests/inference/standin_server.h"
#include "tests/support/answer_capture.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// Every case of the program starts a new probe session (one case ends it as exit does).
[[maybe_unused]] const bool kFreshProbeSession = vt_test::ResetBeforeEachTest(ForgetToolProtocolSession);

// A plain handler that keeps every answer queued to it.
class ResultSink : public vt_test::RunQueuedAtOnce {
public:
    ResultSink() : alive(vantorell_ui_event_post::MakeAliveFlag()) {}
    // The destructor body runs before the members are destroyed, so the flag is cleared while the
    // mutex and the results still exist.
    ~ResultSink() override { vantorell_ui_event_post::ClearAliveFlag(alive); }

    // The handler captures this sink by pointer, so it may run only while the sink lives. The
    // alive flag passed along with it at each start of detection is what guards that.
    ProtocolAnswer Answer()
    {
        // The inner scope releases the lock before the notify, so a woken waiter does not block on
        // it at once.
        return [this](const ProtocolDetectionResult& result) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                results_.push_back(result);
            }
            cv_.notify_all();
        };
    }
    // The count is a minimum and is checked before sleeping, so answers that came before the call
    // are not missed. It returns false when the time runs out.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can read it while further answers arrive.
    std::vector<ProtocolDetectionResult> Results()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    // A missing answer records a failure but does not end the test. The caller then gets a default
    // result instead of reading the front of an empty vector.
    ProtocolDetectionResult First()
    {
        EXPECT_TRUE(WaitFor(1));
        auto results = Results();
        return results.empty() ? ProtocolDetectionResult{} : results.front();
    }

    vantorell_ui_event_post::AliveFlag alive;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ProtocolDetectionResult> results_;
};

const char* kPropsWithMarkers = R"({"status":200,"body_json":{"chat_template":"{% if tools %}<tool_call>{% endif %}"}})";

// The name goes into the JSON unescaped, so it must not contain quotes or backslashes. The
// arguments are a string holding JSON, as in the chat completions format, not a nested object.
std::string SmokeAnswer(const std::string& name)
{
    return R"({"status":200,"body_json":{"choices":[{"index":0,"message":{"role":"assistant","content":null,)"
           R"("tool_calls":[{"id":"c1","type":"function","function":{"name":")" +
           name + R"(","arguments":"{}"}}]}}]}})";
}

// Both arguments are pasted in as they are, each as the single entry of its route's answer list,
// so each must be a complete JSON object.
std::string Scenario(const std::string& props, const std::string& smoke)
{
    return R"({"request_log":"@LOG@","routes":{"GET /props":[)" + props + R"(],"POST /v1/chat/completions":[)" +
           smoke + "]}}";
}

// The requests of a stand-in's log as (method target, body).
std::vector<std::pair<std::string, std::string>> Requests(const vt_test::StandInServer& server)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(server.RequestLog());
    for (std::string line; std::getline(lines, line);) {
        Poco::JSON::Parser parser;
        auto entry = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
        // Log entries that are not requests carry no method and are passed over.
        if (!entry->has("method"))
            continue;
        const std::string target = entry->getValue<std::string>("target");
        if (target != "/props" && target != "/v1/chat/completions")
            continue;  // readiness and slot polls of a launch
        out.emplace_back(entry->getValue<std::string>("method") + " " + entry->getValue<std::string>("target"),
                         entry->optValue<std::string>("body", ""));
    }
    return out;
}

// Opens the settings file anew for each read. A missing key reads as an empty string, which is how
// the tests recognise a removed entry.
std::string CachedValue(const std::string& key)
{
    auto config = VtOpenSettingsFile();
    config->SetPath("/ToolCapabilities");
    return config->Read(wxString::FromUTF8(key), "").utf8_string();
}

void WriteCached(const std::string& key, const std::string& value)
{
    auto config = VtOpenSettingsFile();
    config->SetPath("/ToolCapabilities");
    config->Write(wxString::FromUTF8(key), wxString::FromUTF8(value));
    // Writes the change out now, because CachedValue and the code under test open the file on
    // their own.
    config->Flush();
}

class ToolProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_server_test::UseTestFolders();
        model = vt_test::MakeTempDir("models") + "/tiny.gguf";
        // The file has to exist with some content, since the cache key is built from its size and
        // modification time as well as its path.
        ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    }

    // Starts a detection for the fixture's model with no projector file. The return value only
    // says whether detection was started; the outcome comes later through the sink.
    bool KickOff(ResultSink& sink, const std::string& base_url, bool jinja = true, uint32_t generation = 1,
                 ToolProtocolProbeTimeouts timeouts = {})
    {
        return KickOffToolProtocolDetection(&sink, sink.alive, sink.Answer(), base_url, model, "", jinja, generation, "",
                                            timeouts);
    }

    std::string model;
};

TEST_F(ToolProtocolTest, NativeThroughARealLaunchThenCacheHit)
{
    vt_test::StandInServer scenario_holder(Scenario(kPropsWithMarkers, SmokeAnswer("pwd")));
    // The stand-in the manager launches reads the same scenario file (its environment is inherited).
    const std::string resources = vt_test::MakeTempDir("resources");
    ASSERT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
    ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
    vt_server_test::CapturedLog log;
    vt_server_test::ServerEventSink server_events;
    const std::string launched_model = ServerManager::GetModelsDir() + "/tiny.gguf";
    ASSERT_TRUE(vt_test::WriteFile(launched_model, "GGUF"));
    model = launched_model;
    ServerConfig config;
    config.port = vt_test::FreePort();
    ServerManager manager(&server_events, server_events.alive, log.logger);
    ASSERT_TRUE(manager.StartServer(model, config));
    ASSERT_TRUE(server_events.WaitForCount(1));
    ASSERT_EQ(server_events.Events()[0].type, wxEVT_SERVER_READY);
    ASSERT_TRUE(manager.LaunchUsesJinja());
    // The launch may already have sent requests that the filter lets through, so later checks
    // count from this number and not from zero.
    const size_t requests_before = Requests(scenario_holder).size();

    ResultSink sink;
    ASSERT_TRUE(KickOffToolProtocolDetection(&sink, sink.alive, sink.Answer(), manager.GetBaseUrl(),
                                             manager.GetModelPath(), manager.GetMmprojPath(),
                                             manager.LaunchUsesJinja(), manager.GetLaunchGeneration(), ""));
    const ProtocolDetectionResult result = sink.First();
    EXPECT_EQ(result.protocol, kToolProtocolNative);
    EXPECT_FALSE(result.from_cache);
    EXPECT_EQ(result.model_path, model);
    EXPECT_EQ(result.note, "chat_template carries tool markers; smoke test: native tool_calls confirmed");
    // The test builds the key from the same model, projector and empty last part that were passed
    // to the detection, so a mismatch in any of them shows here.
    const std::string key = ToolProtocolCacheKey(model, manager.GetMmprojPath(), "");
    EXPECT_EQ(result.cache_key, key);
    EXPECT_EQ(key.size(), 40u);
    ASSERT_TRUE(result.cache_value.starts_with("v5|native|")) << result.cache_value;
    ASSERT_TRUE(result.commit_flag);

    // The answer carries the key and value to be stored, and the receiver of the answer stores
    // them with this call. The next detection can only hit the cache after it.
    CommitProtocolCacheEntry(result);
    EXPECT_EQ(CachedValue(key), result.cache_value);
    // Starts as unknown so that the later check for native passes only if ParseCacheValue has set
    // it.
    ToolProtocol stored = kToolProtocolUnknown;
    int64_t age = -1;
    EXPECT_TRUE(ParseCacheValue(CachedValue(key), stored, age));
    EXPECT_EQ(stored, kToolProtocolNative);
    EXPECT_LE(age, 5);

    const auto requests = Requests(scenario_holder);
    // A full probe costs exactly two requests, first the template from /props and then the smoke
    // test.
    ASSERT_EQ(requests.size(), requests_before + 2);
    EXPECT_EQ(requests[requests_before].first, "GET /props");
    EXPECT_EQ(requests[requests_before + 1].first, "POST /v1/chat/completions");
    // The body is compared as text, with keys in alphabetical order and no spaces, so any added or
    // renamed field changes it. The tool choice "required" demands a call, so a reply without
    // tool_calls counts against native calling.
    EXPECT_EQ(requests[requests_before + 1].second,
              R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":512,"messages":[{"content":"What )"
              R"(working directory am I in?","role":"user"}],"model":"any","temperature":0,"tool_choice":"required",)"
              R"("tools":[{"function":{"description":"Return the current working directory.","name":"pwd",)"
              R"("parameters":{"properties":{},"type":"object"}},"type":"function"}]})");

    // Same model files and same server as before, but now with the entry committed. The cached
    // answer has an empty key because there is nothing new to store, and the request count stays
    // where it was.
    ResultSink again;
    ASSERT_TRUE(KickOffToolProtocolDetection(&again, again.alive, again.Answer(), manager.GetBaseUrl(),
                                             manager.GetModelPath(), manager.GetMmprojPath(), true,
                                             manager.GetLaunchGeneration(), ""));
    const ProtocolDetectionResult hit = again.First();
    EXPECT_EQ(hit.protocol, kToolProtocolNative);
    EXPECT_TRUE(hit.from_cache);
    EXPECT_EQ(hit.note, "cache hit");
    EXPECT_TRUE(hit.cache_key.empty());
    EXPECT_EQ(Requests(scenario_holder).size(), requests_before + 2);
    manager.StopServer();
}

TEST_F(ToolProtocolTest, WindowsJoinOneProbe)
{
    // The 300 ms stall on /props keeps the first probe running while the other two windows join
    // it. The template has no tool markers, yet the smoke test still runs, and its result decides
    // for native.
    vt_test::StandInServer server(
        Scenario(R"({"status":200,"head_stall_ms":300,"body_json":{"chat_template":"plain"}})", SmokeAnswer("pwd")));
    ASSERT_TRUE(server.ready());
    ResultSink first, second, closed;
    ASSERT_TRUE(KickOff(first, server.BaseUrl()));
    ASSERT_TRUE(KickOff(second, server.BaseUrl()));
    ASSERT_TRUE(KickOff(closed, server.BaseUrl()));
    // This window joined the probe and closes before the answer. Its cleared flag must hold back
    // only its own answer, not those of the other two.
    vantorell_ui_event_post::ClearAliveFlag(closed.alive);
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));
    const auto a = first.Results().front();
    const auto b = second.Results().front();
    EXPECT_EQ(a.note, "no known tool markers in chat templates; smoke test: native tool_calls confirmed");
    // Both answers share one flag, through which the second commit learns that the entry has been
    // written already.
    EXPECT_EQ(a.commit_flag, b.commit_flag);
    // Checked only after the other two answers have arrived, so an empty list is not just a sign
    // of looking too early.
    EXPECT_TRUE(closed.Results().empty());

    // One /props request for three starts shows that the windows shared a single probe.
    size_t props = 0;
    for (const auto& request : Requests(server))
        props += request.first == "GET /props";
    EXPECT_EQ(props, 1u);

    // Only one receiver writes: a stale value written in between survives the second commit.
    CommitProtocolCacheEntry(a);
    // The probe found native, so writing xml here makes a second write visible. The current time
    // keeps the entry from being dropped for its age during the commit.
    WriteCached(a.cache_key, "v5|xml|" + std::to_string(std::time(nullptr)));
    CommitProtocolCacheEntry(b);
    EXPECT_TRUE(CachedValue(a.cache_key).starts_with("v5|xml|"));
}

TEST_F(ToolProtocolTest, WithoutJinjaNoRequestAndNothingCached)
{
    vt_test::StandInServer server(Scenario(kPropsWithMarkers, SmokeAnswer("pwd")));
    ASSERT_TRUE(server.ready());
    ResultSink sink;
    ASSERT_TRUE(KickOff(sink, server.BaseUrl(), false));
    const auto result = sink.First();
    EXPECT_EQ(result.protocol, kToolProtocolXml);
    EXPECT_EQ(result.note, "server is running without --jinja; native tool calling unavailable");
    EXPECT_TRUE(result.cache_key.empty());
    EXPECT_FALSE(result.commit_flag);
    EXPECT_TRUE(Requests(server).empty());
    // A null handler or an empty model path is refused at the start with false.
    EXPECT_FALSE(
        KickOffToolProtocolDetection(nullptr, sink.alive, sink.Answer(), server.BaseUrl(), model, "", true, 1, ""));
    EXPECT_FALSE(KickOffToolProtocolDetection(&sink, sink.alive, sink.Answer(), server.BaseUrl(), "", "", true, 1, ""));
}

TEST_F(ToolProtocolTest, ProbeOutcomes)
{
    // An answer that settles the question is cached as xml: a wrong tool name, HTTP 400 or absent
    // tool_calls. A missing /props, HTTP 503 or a timeout may pass, so xml then holds for this
    // session only. The name check is case-sensitive, so "PWD" fails. In the last row the reply
    // stalls for 2000 ms against a smoke test limit of 200 ms.
    const struct {
        std::string props;
        std::string smoke;
        std::string note;
        bool cached;
        bool refused_port = false;
        ToolProtocolProbeTimeouts timeouts = {};
    } cases[] = {
        {R"({"status":404,"body":"not found"})", SmokeAnswer("pwd"),
         "no /props payload - xml for this session, not cached", false},
        {kPropsWithMarkers, SmokeAnswer("pwd"), "no /props payload - xml for this session, not cached", false, true},
        {kPropsWithMarkers, SmokeAnswer("PWD"),
         "chat_template carries tool markers; smoke test: tool name was 'PWD', expected 'pwd'", true},
        {kPropsWithMarkers, R"({"status":400,"body_json":{"error":"bad"}})",
         "chat_template carries tool markers; smoke test HTTP 400", true},
        {kPropsWithMarkers, R"({"status":503,"body_json":{"error":"loading"}})",
         "chat_template carries tool markers; smoke test HTTP 503 - xml for this session, not cached", false},
        {kPropsWithMarkers, R"({"status":200,"body_json":{"choices":[{"message":{"content":"/home"}}]}})",
         "chat_template carries tool markers; smoke test: message.tool_calls absent", true},
        {kPropsWithMarkers, R"({"status":200,"head_stall_ms":2000,"body_json":{}})", "", false, false,
         {std::chrono::milliseconds(5000), std::chrono::milliseconds(200)}},
    };
    // Each case poses as a new launch. All of them share one model file, and no result is
    // committed, so a cached outcome cannot leak into the next case.
    uint32_t generation = 10;
    for (const auto& c : cases) {
        vt_test::StandInServer server(Scenario(c.props, c.smoke));
        ASSERT_TRUE(server.ready());
        // Nothing listens on the free port, so the connection is refused even though the row
        // describes a working server.
        const std::string url = c.refused_port ? "http://127.0.0.1:" + std::to_string(vt_test::FreePort())
                                               : server.BaseUrl();
        ResultSink sink;
        ASSERT_TRUE(KickOff(sink, url, true, ++generation, c.timeouts));
        const auto result = sink.First();
        EXPECT_EQ(result.protocol, kToolProtocolXml) << c.smoke;
        // An empty note marks the timeout row. Its message has a variable middle part, so only the
        // start and the end are compared.
        if (c.note.empty()) {
            EXPECT_TRUE(result.note.starts_with("chat_template carries tool markers; smoke test timed out: "))
                << result.note;
            EXPECT_TRUE(result.note.ends_with(" - xml for this session, not cached")) << result.note;
        } else {
            EXPECT_EQ(result.note, c.note);
        }
        // Key and value go together: both are filled when the outcome may be cached and both are
        // empty when it may not.
        EXPECT_EQ(!result.cache_key.empty(), c.cached) << c.smoke;
        EXPECT_EQ(result.cache_value.starts_with("v5|xml|"), c.cached) << c.smoke;
    }
}

// Exit shuts a running probe's connection down: a smoke test that would wait a minute ends at
// once, answers "no answer" and leaves nothing for the exit drain. (Exit is final for the
// process; the next case starts a new session.)
TEST_F(ToolProtocolTest, ExitCutsARunningSmokeTest)
{
    vt_test::StandInServer server(Scenario(kPropsWithMarkers, R"({"status":200,"head_stall_ms":60000,"body_json":{}})"));
    ASSERT_TRUE(server.ready());
    ResultSink sink;
    ASSERT_TRUE(KickOff(sink, server.BaseUrl()));
    // Makes sure the smoke test request has reached the server. An earlier shutdown would not test
    // the cutting of a running connection.
    ASSERT_TRUE(server.WaitForLog("/v1/chat/completions"));
    ShutdownToolProtocolProbes();
    // Zero means that no background work is left. The wait of 20 seconds is shorter than the
    // 60-second stall, so the drain cannot succeed by sitting out the reply.
    EXPECT_EQ(vt::DrainBackgroundWork(std::chrono::seconds(20)), 0);
    const auto result = sink.First();
    EXPECT_EQ(result.protocol, kToolProtocolXml);
    EXPECT_TRUE(result.cache_key.empty());
    EXPECT_TRUE(result.note.ends_with(" - xml for this session, not cached")) << result.note;
}

TEST(ToolProtocolCache, FreshnessAndStaleEntriesAtCommit)
{
    // A fixed clock makes the ages exact. An entry of 2592000 seconds, which is 30 times 86400, is
    // still fresh, while 31 days is too old and a time in the future is refused. Version and
    // protocol name must match exactly, including case. The number is read leniently: a leading
    // space and a trailing "s" pass, but "soon" does not.
    const int64_t now = 1'800'000'000;
    const struct {
        std::string value;
        bool fresh;
    } cases[] = {
        {"v5|native|" + std::to_string(now), true},
        {"v5|xml|" + std::to_string(now - 2592000), true},
        {"v5|native|" + std::to_string(now - 31 * 86400), false},
        {"v5|native|" + std::to_string(now + 3600), false},
        {"v4|native|" + std::to_string(now), false},
        {"v5|Native|" + std::to_string(now), false},
        {"v5|native|soon", false},
        {"v5|native| " + std::to_string(now) + "s", true},
        {"v5|native", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFreshCacheValue(c.value, now), c.fresh) << c.value;

    // These cases do not use the fixture, so the test folders are set up here, before the settings
    // file is first opened.
    vt_server_test::UseTestFolders();
    // The commit takes no time argument, so the entries are dated by the real clock and not by the
    // fixed one above.
    const std::string real_now = std::to_string(std::time(nullptr));
    WriteCached("old", "v5|native|" + std::to_string(std::time(nullptr) - 31 * 86400));
    WriteCached("v4", "v4|native|" + real_now);
    WriteCached("kept", "v5|xml|" + real_now);
    // Built by hand with only a key and a value. The commit flag stays unset, and the entry is
    // written all the same.
    ProtocolDetectionResult result;
    result.cache_key = "new";
    result.cache_value = "v5|native|" + real_now;
    // A commit also cleans the group: it removes the entry that is too old and the one with
    // another version, and leaves the fresh one alone.
    CommitProtocolCacheEntry(result);
    EXPECT_EQ(CachedValue("old"), "");
    EXPECT_EQ(CachedValue("v4"), "");
    EXPECT_EQ(CachedValue("kept"), "v5|xml|" + real_now);
    EXPECT_EQ(CachedValue("new"), "v5|native|" + real_now);
}

TEST(ToolProtocolCache, KeyFollowsTheModelFiles)
{
    const std::string dir = vt_test::MakeTempDir("keys");
    const std::string model = dir + "/m.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    EXPECT_EQ(FileIdentity(""), "");
    // A missing file is identified by its path alone, without size or time, and is not an error.
    EXPECT_EQ(FileIdentity(dir + "/missing.gguf"), dir + "/missing.gguf");
    EXPECT_TRUE(FileIdentity(model).starts_with(model + "|sz=4|mt=")) << FileIdentity(model);
    const std::string key = ToolProtocolCacheKey(model, "", "");
    EXPECT_EQ(key, ToolProtocolCacheKey(model, "", ""));
    // The file grows from 4 to 13 bytes, so the key changes even if both writes get the same
    // modification time.
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF and more"));
    EXPECT_NE(ToolProtocolCacheKey(model, "", ""), key);
    // The draft file does not exist, so its path alone is enough to give a different key.
    EXPECT_NE(ToolProtocolCacheKey(model, "", dir + "/draft.gguf"), ToolProtocolCacheKey(model, "", ""));
    EXPECT_STREQ(ToolProtocolName(kToolProtocolXml), "xml");
    EXPECT_STREQ(ToolProtocolName(kToolProtocolNative), "native");
    EXPECT_STREQ(ToolProtocolName(kToolProtocolUnknown), "unknown");
}

}  // namespace

// A probe that got no answer is remembered for this server and these model files for the rest of
// the session: the next start of detection answers at once, without a request. A probe cut short
// for a user's request gave way: it answers nothing and is not remembered.
TEST_F(ToolProtocolTest, AFailedProbeIsNotRepeatedAndOneThatGaveWayIsNot)
{
    vt_test::StandInServer failing(Scenario(kPropsWithMarkers, R"({"status":503,"body_json":{"error":"loading"}})"));
    ASSERT_TRUE(failing.ready());
    ResultSink first;
    ASSERT_TRUE(KickOff(first, failing.BaseUrl(), true, 31));
    EXPECT_EQ(first.First().protocol, kToolProtocolXml);
    // Taken after the first answer, so it includes everything the failed probe sent and must not
    // grow afterwards.
    const size_t requests = Requests(failing).size();
    ProtocolDetectionResult known;
    // Answers directly from what the session remembers, without a sink or a probe, and fills the
    // result only meant for use when it returns true.
    ASSERT_TRUE(KnownToolProtocol(failing.BaseUrl(), model, "", true, "", known));
    EXPECT_EQ(known.protocol, kToolProtocolXml);
    EXPECT_EQ(known.note, "the probe failed earlier this session - xml for this session, not cached");
    ResultSink again;
    // The generation differs from the first start, so the memory of the failure is not tied to one
    // launch.
    ASSERT_TRUE(KickOff(again, failing.BaseUrl(), true, 32));
    EXPECT_EQ(again.First().note, known.note);
    EXPECT_EQ(Requests(failing).size(), requests);

    EXPECT_FALSE(YieldToolProtocolProbes()) << "nothing runs";
    // A second server is needed here: for the first one the remembered failure would answer at
    // once and no probe would run.
    vt_test::StandInServer stalled(Scenario(kPropsWithMarkers, R"({"status":200,"head_stall_ms":60000,"body_json":{}})"));
    ASSERT_TRUE(stalled.ready());
    ResultSink waiting;
    ToolProtocolProbeTimeouts patient;
    // Raises the smoke test limit to the length of the stall, so that the probe is still waiting
    // when it is asked to give way.
    patient.smoke_test = std::chrono::milliseconds(60000);
    ASSERT_TRUE(KickOff(waiting, stalled.BaseUrl(), true, 33, patient));
    ASSERT_TRUE(stalled.WaitForLog("/v1/chat/completions"));
    // Returns true because a probe was running. The earlier call with nothing running returned
    // false.
    EXPECT_TRUE(YieldToolProtocolProbes());
    const ProtocolDetectionResult yielded = waiting.First();
    // Giving way still delivers a result so that the window is not left waiting, but the protocol
    // is unknown. A probe cut by exit answers xml instead.
    EXPECT_TRUE(yielded.gave_way);
    EXPECT_EQ(yielded.protocol, kToolProtocolUnknown);
    EXPECT_TRUE(yielded.cache_key.empty());
    // No failure was remembered for this server, so a later start can probe again.
    EXPECT_FALSE(KnownToolProtocol(stalled.BaseUrl(), model, "", true, "", known));
    // The probe that gave way no longer counts as running.
    EXPECT_FALSE(YieldToolProtocolProbes());
}
