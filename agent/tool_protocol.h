// Which tool-call protocol a model on the local server speaks: answered from the
// "ToolCapabilities" cache of the settings file when a fresh entry exists for exactly these model
// files, else decided by one probe of the running server ("/props", then one forced call of a
// tiny "pwd" tool) on a worker thread. Windows asking while a probe runs join it; every asker's
// answer function receives the ProtocolDetectionResult on the asker's thread, through its queue
// and while it lives (vt::QueueAnswer): one probe answers several windows, so it is not one
// window's request of vt::RunWorker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/agent_events.h"
#include "inference/inference_target.h"
#include "app/base/ui_event_post.h"

struct ProtocolDetectionResult {
    ToolProtocol protocol = kToolProtocolUnknown;
    bool from_cache = false;
    // The model file the answer belongs to; a receiver ignores an answer for another model.
    std::string model_path;
    std::string note;
    // Both empty unless the answer is to be cached.
    std::string cache_key;
    std::string cache_value;
    // The probe was cut short for a user's request: no answer yet, ask again when idle.
    bool gave_way = false;
    // Shared by every copy delivered from one probe, so that one receiver commits; null when
    // nothing is to be cached.
    std::shared_ptr<std::atomic<bool>> commit_flag;
};

class wxEvtHandler;

// Runs on the asking window's thread with the answer.
using ProtocolAnswer = std::function<void(const ProtocolDetectionResult&)>;

// The probe's time-outs (connect, send and receive each). The server has one slot, so a probe
// that takes it for long would hold up the user's first message: a few seconds at most.
struct ToolProtocolProbeTimeouts {
    std::chrono::milliseconds props{3000};
    std::chrono::milliseconds smoke_test{5000};
};

// GUI thread. True when an answer has been queued or a running probe will queue one; false when
// none will come (no handler, no model, a failed queuing or a probe that could not start).
bool KickOffToolProtocolDetection(wxEvtHandler* target, const vantorell_ui_event_post::WeakAlive& alive,
                                  ProtocolAnswer answer, const std::string& base_url, const std::string& model_path,
                                  const std::string& projector_path, bool uses_jinja, uint32_t launch_generation,
                                  const std::string& draft_model_path, ToolProtocolProbeTimeouts timeouts = {});

// GUI thread. The answer that needs no probe, when there is one: the server runs without
// --jinja, a fresh cache entry exists, or a probe of these model files and server at `base_url`
// already failed this session (so a failed probe is not repeated at every start of the server).
bool KnownToolProtocol(const std::string& base_url, const std::string& model_path, const std::string& projector_path,
                       bool uses_jinja, const std::string& draft_model_path, ProtocolDetectionResult& out);

// Cuts running probes short so that a user's request gets the server's slot; they answer with
// `gave_way` set. True when a probe was running.
bool YieldToolProtocolProbes();

// GUI thread, by every receiver of a result: writes the entry the result carries, at most once
// per probe, and drops unreadable or stale entries of the group.
void CommitProtocolCacheEntry(const ProtocolDetectionResult& result);

// At exit: shuts the sockets of running probes down so that none outlives the exit drain.
void ShutdownToolProtocolProbes();
// Starts a new session as a fresh process would: no exit under way, no probe remembered as failed.
// The program never needs it; tests call it before each case.
void ForgetToolProtocolSession();

// ----- Pieces, exposed for tests -----

// The path with "/" separators, its size and modification time: "path|sz=N|mt=S".
std::string FileIdentity(const std::string& path);
// 40 lowercase hex digits naming the cache entry of these model files.
std::string ToolProtocolCacheKey(const std::string& model_path, const std::string& projector_path,
                                 const std::string& draft_model_path);
// Reads "v5|native|<secs>"; `age` is `now_seconds` minus the stored time.
bool ParseCacheValue(const std::string& value, ToolProtocol& protocol, int64_t& age, int64_t now_seconds);
bool ParseCacheValue(const std::string& value, ToolProtocol& protocol, int64_t& age);
// True when the value reads and is between 0 and 30 days old.
bool IsFreshCacheValue(const std::string& value, int64_t now_seconds);
bool TemplateHasToolMarkers(const std::string& text);
// 0 native calls confirmed, 1 a definite answer without them, 2 no answer, 3 timed out.
int RunSmokeTest(const std::string& base_url, std::string& detail,
                 std::chrono::milliseconds timeout = ToolProtocolProbeTimeouts{}.smoke_test);
