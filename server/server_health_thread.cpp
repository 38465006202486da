// The readiness loop of a launch and the slot-count check that follows it.
#include "server/server_health_thread.h"

#include "app/base/vt_process.h"
#include "app/base/ui_event_post.h"
#include "server/local_http.h"
#include "server/server_events.h"
#include "server/startup_failure.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <climits>
#include <chrono>

// Follows one launched server from its first moments to its end. Entry repeats a time-out test, an
// exit test and a health request; on the first 200 answer it stores the served context, posts the
// ready event, checks the slot count and then watches the child. Events leave through SafePost,
// which stamps the launch generation and drops them once the cancel flag is set. The thread is
// detached and can outlast the manager's interest in the launch, so it holds its own references to
// the flag, the child and the context value, and copies of the strings and timings.
ServerHealthThread::ServerHealthThread(wxEvtHandler* sink, std::string serverUrl,
                                       std::shared_ptr<std::atomic<bool>> cancelFlag,
                                       std::weak_ptr<std::atomic<bool>> sinkAlive,
                                       std::shared_ptr<vt_process::Child> child, std::string logPath,
                                       uint32_t generation, const ServerTimings& timings, Poco::Logger* logger,
                                       std::shared_ptr<std::atomic<int32_t>> servedContext)
    : wxThread(wxTHREAD_DETACHED),
      sink_(sink),
      server_url_(std::move(serverUrl)),
      cancel_flag_(std::move(cancelFlag)),
      sink_alive_(std::move(sinkAlive)),
      child_(std::move(child)),
      log_path_(std::move(logPath)),
      generation_(generation),
      timings_(timings),
      logger_(logger),
      served_context_(std::move(servedContext))
{
}

std::string BuildStartupErrorMessage(const std::string& firstSentence, const std::string& logPath, bool timedOut)
{
    std::string message = firstSentence;
    // One read serves both the advice and the quoted output, so the two speak of the same lines
    // even while the server is still writing.
    const std::string tail = ReadLogTail(logPath, 4096);
    const std::string advice = server_log_hints::Explain(tail);
    if (!advice.empty())
        message += "\n\n" + advice;
    // An exit without log output leaves the first sentence alone; the path is named only after a
    // time-out, and not when the launch runs without a log file.
    if (!tail.empty())
        message += "\n\nLast log output:\n" + tail;
    else if (timedOut && !logPath.empty())
        message += "\n\nSee log: " + logPath;
    return message;
}

// Takes over the event: it is deleted here after a cancel and handed to the queue helper
// otherwise, so callers must not touch it afterwards.
void ServerHealthThread::SafePost(vt::WorkerEvent* event)
{
    if (cancel_flag_->load()) {
        delete event;
        return;
    }
    event->SetExtraLong(static_cast<long>(generation_));
    vantorell_ui_event_post::QueueIfAlive(sink_, sink_alive_, event);
}

void ServerHealthThread::PostError(const std::string& message)
{
    auto* event = new vt::WorkerEvent(wxEVT_SERVER_ERROR, 0);
    event->SetString(wxString::FromUTF8(message));
    SafePost(event);
}

wxThread::ExitCode ServerHealthThread::Entry()
{
    // Running as the detached thread: the count ends with the thread itself, after its object
    // is deleted and the toolkit has let go of it.
    if (wxThread::This() == this)
        work_.ReleaseAtThreadExit();
    const auto t0 = std::chrono::steady_clock::now();
    if (cancel_flag_->load())
        return nullptr;
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        if (elapsed > timings_.readinessTimeoutMs) {
            PostError(BuildStartupErrorMessage("Server did not become ready within " +
                                                   std::to_string(timings_.readinessTimeoutMs / 1000) + " seconds.",
                                               log_path_, true));
            return nullptr;
        }
        int code = -1;
        // Tested before the request, so a server that died is reported with its exit code at once
        // instead of after the whole time-out.
        if (child_ && child_->Exited(&code)) {
            PostError(BuildStartupErrorMessage(
                "llama-server exited (code " + std::to_string(code) + ") before becoming ready.", log_path_, false));
            return nullptr;
        }
        // Each request gets at most the time that is left, so the limit holds against a server
        // that answers slowly.
        const int left = static_cast<int>(std::max<int64_t>(timings_.readinessTimeoutMs - elapsed, 1));
        // With the defaults, 119800 ms elapsed leaves 200 ms, so this request gets 200 instead of
        // 500. Exactly at the limit the remainder would be 0 and is raised to 1.
        if (LocalHttpGet(server_url_, "/health", std::min(timings_.healthRequestTimeoutMs, left), 0).status == 200) {
            // Stored before the ready event is posted, so the event's handler can already read the
            // value.
            ReadServedContext();
            SafePost(new vt::WorkerEvent(wxEVT_SERVER_READY, 0));
            // Comes after the ready event because it only writes log lines; a slow answer must not
            // hold up the user.
            ProbeSlotCount();
            WatchUntilExit();
            return nullptr;
        }
        // With the defaults the pause is one 50 ms step during the first second and ten steps, 500
        // ms, after it. The flag is read between steps, so a cancel waits for one step at most.
        const int steps = elapsed < timings_.quickPollMs ? 1 : timings_.pollWaitSteps;
        for (int i = 0; i < steps && !cancel_flag_->load(); ++i)
            wxMilliSleep(static_cast<unsigned long>(timings_.pollWaitStepMs));
        if (cancel_flag_->load())
            return nullptr;
    }
}

namespace {

// Gives 0 for a null object, a missing or non-numeric value, and one outside 1 to INT32_MAX.
// Reading 64 bits first matters: 4294975488 is rejected here, where a plain cut to 32 bits would
// yield 8192.
int32_t ContextOf(const Poco::JSON::Object::Ptr& object)
{
    if (!object || !object->has("n_ctx"))
        return 0;
    try {
        const int64_t n = object->getValue<int64_t>("n_ctx");
        return n > 0 && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

int32_t ServedContextFromProps(const std::string& body)
{
    try {
        Poco::JSON::Parser parser;
        const auto root = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        // The nested value wins: 4096 there and 8192 at the top level give 4096. A missing
        // settings object arrives as null, which ContextOf turns into 0, and the top level is
        // tried.
        const int32_t settings = ContextOf(root->getObject("default_generation_settings"));
        return settings > 0 ? settings : ContextOf(root);
    } catch (...) {
        return 0;
    }
}

int32_t ServedContextFromSlots(const std::string& body)
{
    try {
        Poco::JSON::Parser parser;
        const auto slots = parser.parse(body).extract<Poco::JSON::Array::Ptr>();
        // An empty array, or a first element that is not an object, counts as unknown; a body that
        // is not an array throws and ends in the same 0.
        return slots && slots->size() > 0 ? ContextOf(slots->getObject(0)) : 0;
    } catch (...) {
        return 0;
    }
}

void ServerHealthThread::ReadServedContext()
{
    if (!served_context_ || cancel_flag_->load())
        return;
    int32_t served = 0;
    if (const LocalHttpAnswer props = LocalHttpGet(server_url_, "/props", timings_.slotProbeTimeoutMs);
        props.status == 200)
        served = ServedContextFromProps(props.body);
    // The second request is made only when the first gave no usable size, as each may use up its
    // own time-out before the ready event goes out.
    if (served == 0)
        if (const LocalHttpAnswer slots = LocalHttpGet(server_url_, "/slots", timings_.slotProbeTimeoutMs);
            slots.status == 200)
            served = ServedContextFromSlots(slots.body);
    // Atomic because the manager reads it from another thread. A 0 is stored as well and means the
    // size is unknown.
    served_context_->store(served);
    if (served > 0 && logger_ && logger_->information())
        logger_->information("llama-server serves a context of " + std::to_string(served) + " tokens");
}

// A ready server that ends by itself (a crash, the out-of-memory killer, a kill) is reported
// once, with its exit status and log tail; a stop of our own sets the cancel flag first.
void ServerHealthThread::WatchUntilExit()
{
    if (!child_)
        return;
    // The thread lives as long as the server does, testing it once per poll step; setting the
    // cancel flag is the other way out.
    while (!cancel_flag_->load()) {
        int code = -1;
        if (child_->Exited(&code)) {
            auto* event = new vt::WorkerEvent(wxEVT_SERVER_ERROR, 0);
            // The event type is the same as for a failed launch, so this integer is what tells the
            // two apart.
            event->SetInt(kServerStoppedAfterReady);
            event->SetString(wxString::FromUTF8(startup_failure::StoppedAfterReady(code, ReadLogTail(log_path_, 4096))));
            SafePost(event);
            return;
        }
        wxMilliSleep(static_cast<unsigned long>(timings_.pollWaitStepMs));
    }
}

// Slot save and restore address slot 0 and assume one slot; a server with more is only
// reported in the log.
void ServerHealthThread::ProbeSlotCount()
{
    if (cancel_flag_->load() || !logger_)
        return;
    const LocalHttpAnswer answer = LocalHttpGet(server_url_, "/slots", timings_.slotProbeTimeoutMs);
    if (!answer.answered)
        return;
    if (answer.status != 200) {
        if (logger_->warning())
            logger_->warning("slotpin: /slots probe returned HTTP " + std::to_string(answer.status) +
                             " - slot count unverified this launch");
        return;
    }
    try {
        Poco::JSON::Parser parser;
        const auto slots = parser.parse(answer.body).extract<Poco::JSON::Array::Ptr>();
        if (!slots)
            return;
        const size_t count = slots->size();
        // Zero slots also take the error branch, since slot 0 would not exist then.
        if (count == 1) {
            if (logger_->information())
                logger_->information("slotpin: verified single slot (n_slots=1)");
        } else if (logger_->error()) {
            logger_->error("slotpin: llama-server reports " + std::to_string(count) +
                           " slots despite --parallel 1. KV save/restore targets /slots/0 and assumes serialized "
                           "single-slot scheduling; the conversation-switch fast path and the multi-window busy "
                           "notice are NOT safe under multi-slot assignment. Check the bundled llama-server build "
                           "before shipping.");
        }
    } catch (const std::exception&) {
        // Not JSON or not an array: the count stays unverified.
    }
}
