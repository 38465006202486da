// The benchmark series: request bodies, run bookkeeping, the log and the final text.
#include "stats/bench_controller.h"

#include <ctime>
#include <filesystem>

#include <Poco/JSON/Parser.h>

#include "app/base/json_write.h"
#include "conversation/chat_history.h"
#include "inference/chat_client.h"
#include "inference/chat_events.h"
#include "stats/stats_log.h"
#include "app/base/local_time.h"
#include "app/base/path_text.h"

namespace {

// Largest unit first, so file names sort by start time, and without colons or blanks.
std::string StartStamp(std::time_t when)
{
    return VtLocalTimeText(when, "%Y-%m-%d_%H%M%S");
}

}  // namespace

BenchController::BenchController(Callbacks callbacks)
    : clock([] { return std::time(nullptr); }),
      callbacks_(std::move(callbacks)),
      alive_(vantorell_ui_event_post::MakeAliveFlag()),
      client_(std::make_unique<ChatClient>(this, alive_))
{
    Bind(wxEVT_ASSISTANT_COMPLETE, &BenchController::OnComplete, this);
    Bind(wxEVT_ASSISTANT_ERROR, &BenchController::OnError, this);
    // Streamed text is ignored: a run is measured from the statistics in the completion payload.
    Bind(wxEVT_ASSISTANT_DELTA, [](vt::WorkerEvent&) {});
}

BenchController::~BenchController()
{
    // The flag goes down before the client is stopped. The finished callback isn't called here, so
    // a series that is still running ends without a summary.
    vantorell_ui_event_post::ClearAliveFlag(alive_);
    if (running_)
        client_->StopGeneration();
}

// A second call during a series changes nothing but `error`. Otherwise everything left by the
// previous series is reset before the first request goes out.
bool BenchController::Start(const Setup& setup, std::string& error)
{
    if (running_) {
        error = "A benchmark is already running (/bench stop to cancel).";
        return false;
    }
    setup_ = setup;
    runs_.clear();
    prompt_ = bench::BuildPrompt(setup_.options.long_prompt);
    const std::time_t now = clock();
    startStamp_ = StartStamp(now);
    logPath_.clear();
    if (!setup_.results_folder.empty()) {
        // A folder that can't be created doesn't stop the benchmark; the appends then fail and
        // Finish reports the runs as not saved.
        std::error_code ignored;
        std::filesystem::create_directories(setup_.results_folder, ignored);
        logPath_ = vt_path::Join(setup_.results_folder, bench::LogFileName(startStamp_, setup_.display_name));
    }
    rowsWritten_ = 0;
    writeError_.clear();
    // Set before sending because the event handlers drop everything while it is false. If the
    // first send fails it is taken back, and the caller learns of it through `error`, not through
    // the finished callback.
    running_ = true;
    if (!SendNext(error)) {
        running_ = false;
        return false;
    }
    return true;
}

bool BenchController::SendNext(std::string& error)
{
    // Raised before each send, so a late event of an earlier request no longer matches and is
    // dropped.
    ++requestId_;
    // runs_ is empty only for the first request. Three runs without "cold" are thus built with
    // cold true, false, false.
    const std::string body = BuildBody(runs_.empty() || setup_.options.cold);
    if (!client_->SendMessage(setup_.target, body, requestId_)) {
        error = "Could not start benchmark request.";
        return false;
    }
    return true;
}

std::string BenchController::BuildBody(bool cold) const
{
    // A new history for each request, so no run carries the answers of earlier ones.
    ChatHistory history;
    history.SetThinking(static_cast<ChatHistory::ThinkOverride>(setup_.thinking));
    history.UseRequestForm(setup_.target.reasoning_dialect, setup_.target.use_responses);
    history.AddUserMessage(prompt_, std::string(), {});
    const std::string body = history.BuildChatRequestJson(setup_.model, true, std::string(), 0, std::string(), false,
                                                          false, false);
    // A remote service gets the ordinary request; the fixed length, sampling and cache settings
    // below apply to local servers only.
    if (!setup_.target.is_local)
        return body;
    try {
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr object = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        object->set("max_tokens", static_cast<int64_t>(setup_.options.generated_tokens));
        // Keeps the model from ending early, so that local runs generate up to max_tokens and
        // their speeds cover equal work. Temperature 0 and the fixed seed serve the same purpose.
        object->set("ignore_eos", true);
        object->set("temperature", 0.0);
        object->set("seed", static_cast<int64_t>(42));
        object->set("cache_prompt", !cold);
        return vt_json::Compact(object);
    } catch (...) {
        // If the body can't be parsed or changed, the run still goes ahead with the ordinary
        // request.
        return body;
    }
}

void BenchController::OnComplete(vt::WorkerEvent& event)
{
    // Taken before the check below, so the payload of a dropped event is freed as well.
    std::unique_ptr<AssistantCompletePayload> payload = event.TakeClientObject<AssistantCompletePayload>();
    if (!running_ || EventRequestId(event) != requestId_)
        return;
    client_->ResetStreamingState();
    bench::Run run;
    run.number = static_cast<int32_t>(runs_.size()) + 1;
    // Without a payload the run keeps default statistics but still counts towards the series.
    if (payload)
        run.stats = payload->stats;
    run.cache = bench::CacheStateOf(run.stats);
    // Has to come before SendNext, which reads runs_ to choose the cache setting, and before
    // Finish, which summarises it.
    runs_.push_back(run);
    if (AppendTsv(run))
        ++rowsWritten_;
    if (callbacks_.line)
        callbacks_.line(bench::RunLine(run, setup_.options.runs));
    if (static_cast<int32_t>(runs_.size()) < setup_.options.runs) {
        std::string error;
        // A failed send ends the series, but the runs completed so far still get their summary,
        // with the error below it.
        if (!SendNext(error))
            Finish(error);
    } else {
        Finish(std::string());
    }
}

void BenchController::OnError(vt::WorkerEvent& event)
{
    if (!running_ || EventRequestId(event) != requestId_)
        return;
    client_->ResetStreamingState();
    Finish("Stopped: " + EventText(event));
}

void BenchController::Stop()
{
    if (!running_)
        return;
    // Makes events still on their way from the cancelled request stale before the client is
    // stopped.
    ++requestId_;
    client_->StopGeneration();
    client_->ResetStreamingState();
    Finish("Stopped by user.");
}

// A false return doesn't stop the series; it only leaves rowsWritten_ behind the number of runs,
// which Finish compares.
bool BenchController::AppendTsv(const bench::Run& run)
{
    if (logPath_.empty())
        return false;
    // The shared append: header for a new file, a partial last line closed first, one write.
    const std::string row =
        bench::TsvRow(run, setup_.options.long_prompt, vt_stats::LocalTimeText(clock()), setup_.display_name);
    if (vt_stats::AppendLogRow(logPath_, bench::TsvHeader(), row))
        return true;
    // Keeps the first reason only, however many rows fail afterwards.
    if (writeError_.empty())
        writeError_ = "could not open the file";
    return false;
}

void BenchController::Finish(const std::string& note)
{
    if (!running_)
        return;
    // Cleared before the callback, so the callback may start a new series, and a second Finish
    // does nothing.
    running_ = false;
    std::string text;
    if (!runs_.empty()) {
        const int32_t count = static_cast<int32_t>(runs_.size());
        // The plain "Saved:" line needs a row for every run. With 4 rows for 5 runs, Summary gets
        // no path and the text says "has 4 of 5 runs" instead.
        const bool allSaved = !logPath_.empty() && rowsWritten_ == count;
        text = bench::Summary(runs_, setup_.display_name, !setup_.target.is_local, allSaved ? logPath_ : std::string());
        if (!logPath_.empty() && !allSaved) {
            const std::string reason = writeError_.empty() ? "write failed" : writeError_;
            if (!text.empty() && text.back() != '\n')
                text += "\n";
            if (rowsWritten_ >= 1)
                text += "Partly saved: " + logPath_ + " has " + std::to_string(rowsWritten_) + " of " +
                        std::to_string(count) + " runs (" + reason + "). The summary above covers all runs.";
            else
                text += "Results were not saved (" + reason + "): " + logPath_;
        }
    }
    // The note goes on a line of its own below the summary; if no run was completed, it is the
    // whole text.
    if (!note.empty())
        text += (text.empty() || text.back() == '\n' ? "" : "\n") + note;
    if (text.empty())
        text = "Benchmark finished with no completed runs.";
    if (callbacks_.finished)
        callbacks_.finished(text);
}
