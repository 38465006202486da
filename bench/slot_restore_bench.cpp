// Opening a conversation after a server restart with a real llama-server and the tiny generated
// model: time from the slot restore request to the first streamed token of a ~2,000-token prompt,
// against the same request without the restore (the whole prompt processed again). Needs a real
// llama-server: $VT_LLAMA_SERVER, bin/resources/llama-server or the copy the set-up caches in
// ~/.cache/vantorell. Runs in a private temporary home, with one server thread.
#include <benchmark/benchmark.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/base/path_text.h"
#include "app/base/user_folders.h"
#include "inference/chat_events.h"
#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "app/base/ui_event_post.h"
#include "server/server_events.h"
#include "server/server_manager.h"
#include "server/slot_files.h"
#include "bench/llama_server_path.h"
#include "tiny_gguf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps the slot worker's log lines so the benchmark can wait for a restore to finish.
class LineChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(message.getText());
        cv_.notify_all();
    }
    // Searches only the lines from `seen_` on and moves `seen_` past the match, so one log line
    // satisfies one wait. Each restore logs the same text, so without this the second iteration
    // would match the first one's line at once. A match at index 7 leaves `seen_` at 8; a timeout
    // after 60 seconds returns false and leaves it unchanged.
    bool WaitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (size_t i = seen_; i < lines_.size(); ++i)
                if (lines_[i].find(text) != std::string::npos) {
                    seen_ = i + 1;
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};

// Server readiness and the final event of a chat request.
class Sink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        // QueueEvent receives ownership of the event, so it is deleted on return. Events are
        // handled here on the posting thread and never enter a wx queue, so no event loop has to
        // run.
        std::unique_ptr<wxEvent> owned(event);
        auto* cmd = dynamic_cast<vt::WorkerEvent*>(event);
        const wxEventType type = event->GetEventType();
        std::lock_guard<std::mutex> lock(mutex_);
        if (type == wxEVT_SERVER_READY || type == wxEVT_SERVER_ERROR)
            ready_ = type == wxEVT_SERVER_READY ? 1 : -1;
        // The payload is taken out of the event before `owned` deletes it.
        if (type == wxEVT_ASSISTANT_COMPLETE && cmd)
            stats_ = cmd->TakeClientObject<AssistantCompletePayload>();
        cv_.notify_all();
    }
    bool WaitReady()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ready_ != 0; });
        // Resetting to 0 makes the next restart wait for its own event instead of an old one. A
        // timeout yields 0 and an error event -1, and both return false.
        return std::exchange(ready_, 0) == 1;
    }
    std::unique_ptr<AssistantCompletePayload> TakeCompletion()
    {
        // Does not wait: the result is null unless a completion has already arrived, and taking it
        // leaves null for the next request.
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(stats_);
    }

    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int ready_ = 0;
    std::unique_ptr<AssistantCompletePayload> stats_;
};

// One real server with the tiny model, a conversation key and its ~2,000-token request.
struct Fixture {
    Fixture()
    {
        // Writing to a connection the server has closed then returns an error instead of ending
        // the process.
        std::signal(SIGPIPE, SIG_IGN);
        const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
        const std::string server = vt_bench::FindLlamaServer();  // before HOME moves
        if (server.empty()) {
            error = "no llama-server (set VT_LLAMA_SERVER)";
            return;
        }
        home = fs::temp_directory_path() / ("vt-slot-bench-" + std::to_string(::getpid()));
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        // These variables take precedence over HOME, so they have to move too; each gets a folder
        // of its own name under the private home.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, (home / name).c_str(), 1);
        vt_bench::LinkResources(bin, home / "resources", server);
        ::setenv("VANTORELL_RESOURCES_DIR", (home / "resources").c_str(), 1);
        // Makes sure the binary being measured is the one linked above and not another that the
        // manager finds first.
        if (ServerManager::FindServerBinary(ServerManager::Backend::kDefault) != (home / "resources/llama-server").string()) {
            error = "the server manager does not start " + server;
            return;
        }
        VtUseXdgFileLayout();
        wxTheApp->SetAppName("Vantorell");
        ServerManager::EnsureDataDirs();
        model = ServerManager::GetModelsDir() + "/tiny.gguf";
        if (!tiny_gguf::Write(model, {}, error))
            return;
        logger = &Poco::Logger::get("slot-bench");
        logger->setChannel(channel);
        logger->setLevel(Poco::Message::PRIO_INFORMATION);
        manager = std::make_unique<ServerManager>(&sink, sink.alive, logger);
        // The process id spreads the port over 18000 to 37999, so two runs at once seldom collide:
        // id 41234 gives 19234.
        config.port = 18000 + ::getpid() % 20000;
        config.contextSize = 4096;
        config.threads = 1;  // as the tests run it: machine load then barely moves the figures
        key = ServerManager::GetConversationsDir() + "/chat_00000001.json";
        slotName = kv_slot_files::SlotCacheFilenameFor(model, key);

        std::string system;
        // The sentence has 55 characters, so the loop stops after 37 copies, at 2035. It holds no
        // quotes or backslashes, which lets it go into the JSON below unescaped.
        while (system.size() < 2000)
            system += "You answer briefly and keep to the facts of this chat. ";
        body = R"({"model":"tiny","stream":true,"stream_options":{"include_usage":true},"max_tokens":4,)"
               R"("messages":[{"role":"system","content":")" + system +
               R"("},{"role":"user","content":"Go on."}]})";

        // Fill the slot once and save it, as leaving the conversation does.
        if (!Restart() || !Chat())
            return;
        manager->NoteSlotOwner(key);
        manager->SaveSlotStateForConversation(key);
        // The save has to be finished before the first benchmark restarts the server, as every
        // later restore reads this one file.
        if (!channel->WaitFor("kvslot: save \"" + slotName + "\" ok"))
            error = "slot save failed";
    }
    ~Fixture()
    {
        // The manager holds plain pointers to the sink and the logger, so it goes first, while
        // both still work.
        manager.reset();
        // Null when the constructor returned early, before the logger was set.
        if (logger)
            logger->setChannel(nullptr);
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // Leaves a freshly started server on the same port and model. A failure stays in `error`,
    // which makes the remaining benchmarks skip as well.
    bool Restart()
    {
        manager->StopServer();
        if (!manager->StartServer(model, config) || !sink.WaitReady()) {
            error = "llama-server did not become ready";
            return false;
        }
        return true;
    }

    // Sends the request and keeps its statistics; false when it failed.
    bool Chat()
    {
        InferenceTarget target;
        target.base_url = manager->GetBaseUrl();
        target.model = model;
        sent = Clock::now();
        // Entry() is called directly, so the request runs on this thread and its completion event
        // is already in the sink when the call returns.
        ChatWorkerThread(&sink, target, body, std::make_shared<ChatRequestControl>(), sink.alive, 1).Entry();
        last = sink.TakeCompletion();
        if (!last)
            error = "chat request failed";
        return last != nullptr;
    }

    // Seconds from `start` to the first streamed token of the last request.
    double FirstTokenSeconds(Clock::time_point start) const
    {
        // Adds the time spent before the request to the worker's own first-token time: a request
        // sent 40 ms after `start` with its first token 15 ms later gives 0.055.
        return std::chrono::duration<double>(sent - start).count() + last->stats.first_token_ms / 1000.0;
    }

    fs::path home;
    // An empty `error` means the fixture is usable.
    std::string error, model, key, slotName, body;
    Poco::AutoPtr<LineChannel> channel = new LineChannel;
    Poco::Logger* logger = nullptr;
    // Declared before `manager`, so it is destroyed after it.
    Sink sink;
    ServerConfig config;
    std::unique_ptr<ServerManager> manager;
    Clock::time_point sent;
    std::unique_ptr<AssistantCompletePayload> last;
};

Fixture& Shared()
{
    // wx has to be initialised first because the fixture uses wxTheApp; statics are destroyed in
    // reverse order, so wx also outlives it.
    static wxInitializer wx;
    static Fixture fixture;
    return fixture;
}

// Describes the last iteration's request only, and needs `last` to be set, which holds once a
// Chat() has succeeded.
void Report(benchmark::State& state, Fixture& f)
{
    state.counters["prompt_tokens"] = static_cast<double>(f.last->stats.prompt_tokens);
    state.counters["cached_tokens"] = static_cast<double>(f.last->stats.server_cache_n);
    std::error_code ec;
    state.counters["slot_file_bytes"] =
        static_cast<double>(fs::file_size(vt_path::Join(ServerManager::GetKvSlotCacheDir(), f.slotName), ec));
}

void BM_FirstTokenAfterRestartWithRestore(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        // `error` is tested first because a fixture that failed early has no manager, and
        // Restart() would dereference null.
        if (!f.error.empty() || !f.Restart()) {
            state.SkipWithError(f.error.c_str());
            return;
        }
        // Taken once the server is ready, so starting it and loading the model are not counted.
        const Clock::time_point start = Clock::now();
        f.manager->RestoreSlotStateForConversation(f.key);
        // The request waits for the restore to be logged; sent earlier, it could reach the slot
        // before its saved state.
        if (!f.channel->WaitFor("kvslot: restore \"" + f.slotName + "\" ok") || !f.Chat()) {
            state.SkipWithError("restore or request failed");
            return;
        }
        state.SetIterationTime(f.FirstTokenSeconds(start));
    }
    Report(state, f);
}
BENCHMARK(BM_FirstTokenAfterRestartWithRestore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstTokenAfterRestartWithoutRestore(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        if (!f.error.empty() || !f.Restart() || !f.Chat()) {
            state.SkipWithError(f.error.c_str());
            return;
        }
        // With `sent` as the start the first term is zero, leaving only the request's own
        // first-token time.
        state.SetIterationTime(f.FirstTokenSeconds(f.sent));
    }
    Report(state, f);
}
// Manual time keeps the restart in each iteration out of the result, and the fixed count bounds
// how many restarts are run.
BENCHMARK(BM_FirstTokenAfterRestartWithoutRestore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
