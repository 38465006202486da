// The download worker thread and the model library's event types.
#include "models/download_thread.h"

#include "inference/chat_request_control.h"
#include "models/model_download.h"
#include "models/model_events.h"
#include "models/model_transfers.h"

// Runs one download on its own thread and turns the downloader's callbacks into window events.
// Entry registers the cancel control, builds the request and calls the downloader, which reports
// to EventSink; the sink packs each report into an event and passes it to SafePost, where it is
// stamped and queued or deleted.
wxDEFINE_EVENT(wxEVT_DOWNLOAD_PROGRESS, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_DOWNLOAD_COMPLETE, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_DOWNLOAD_ERROR, vt::WorkerEvent);

namespace {

class EventSink : public vt_model_download::Sink {
public:
    explicit EventSink(DownloadThread& thread) : thread_(thread) {}

    bool Progress(int64_t received, int64_t total, int percent) override
    {
        auto* event = new vt::WorkerEvent(wxEVT_DOWNLOAD_PROGRESS, 0);
        // Two 64-bit counts do not fit the event's integer fields, so they travel as text, such as
        // "1048576|3460000000", received first; the percentage goes separately.
        event->SetString(wxString::Format("%lld|%lld", static_cast<long long>(received), static_cast<long long>(total)));
        event->SetExtraLong(percent);
        // False tells the downloader that nobody is listening any more.
        return thread_.SafePost(event);
    }
    void Complete(const std::string& destPath) override
    {
        auto* event = new vt::WorkerEvent(wxEVT_DOWNLOAD_COMPLETE, 0);
        event->SetString(wxString::FromUTF8(destPath));
        thread_.SafePost(event);
    }
    void Error(const std::string& message) override
    {
        auto* event = new vt::WorkerEvent(wxEVT_DOWNLOAD_ERROR, 0);
        event->SetString(wxString::FromUTF8(message));
        thread_.SafePost(event);
    }

private:
    DownloadThread& thread_;
};

}  // namespace

// A detached wxThread deletes itself when it ends, so it must be created with new and not used by
// pointer afterwards. A missing `cancel` is replaced by a fresh control, so cancel_ is never null,
// and an exact size is demanded only when a positive size is known.
DownloadThread::DownloadThread(wxEvtHandler* target, std::string url, std::string destPath, int64_t expectedSize,
                               std::shared_ptr<ChatRequestControl> cancel, vantorell_ui_event_post::WeakAlive alive,
                               int generation, bool requireExactSize)
    : wxThread(wxTHREAD_DETACHED),
      target_(target),
      url_(std::move(url)),
      destPath_(std::move(destPath)),
      expectedSize_(expectedSize),
      cancel_(cancel ? std::move(cancel) : std::make_shared<ChatRequestControl>()),
      alive_(std::move(alive)),
      generation_(generation),
      requireExactSize_(expectedSize > 0 && requireExactSize)
{
}

DownloadThread::~DownloadThread() = default;

bool DownloadThread::SafePost(vt::WorkerEvent* event)
{
    event->SetInt(generation_);
    // This function owns the event from the call on, so the early return has to free it.
    if (cancel_->IsCancelled()) {
        delete event;
        return false;
    }
    return vantorell_ui_event_post::QueueIfAlive(target_, alive_, event, [this] { return cancel_->IsCancelled(); });
}

wxThread::ExitCode DownloadThread::Entry()
{
    // Counted as background work until the thread has fully ended; exit cancels the transfer
    // first, so the wait is short.
    work_.ReleaseAtThreadExit();
    // When registration is refused the thread ends without posting an event.
    if (!RegisterModelTransfer(cancel_))
        return 0;
    vt_model_download::Request request;
    request.url = url_;
    request.destPath = destPath_;
    request.expectedSize = expectedSize_;
    request.requireExactSize = requireExactSize_;
    EventSink sink(*this);
    vt_model_download::Run(request, *cancel_, sink);
    return 0;
}
