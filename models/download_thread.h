// A detached worker thread that runs one model file download for a window and reports through
// wxEVT_DOWNLOAD_PROGRESS, wxEVT_DOWNLOAD_COMPLETE and wxEVT_DOWNLOAD_ERROR, each stamped with
// the download's generation.
#pragma once

#include <wx/thread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/base/background_work.h"
#include "app/base/ui_event_post.h"

class ChatRequestControl;
namespace vt {
class WorkerEvent;
}
class wxEvtHandler;

// Streams progress events before its end, consumed in order, so it posts them itself under the
// posting rule rather than answering once (vt::WorkerRequests).
class DownloadThread : public wxThread {
public:
    // `cancel` is the owner's cancel flag for this stage; cancelling it shuts the connection down.
    DownloadThread(wxEvtHandler* target, std::string url, std::string destPath, int64_t expectedSize,
                   std::shared_ptr<ChatRequestControl> cancel, vantorell_ui_event_post::WeakAlive alive,
                   int generation, bool requireExactSize);
    ~DownloadThread() override;

    // Queues the event (stamped with the generation) unless the download was cancelled or the
    // owner is gone; the event is deleted when it is not queued.
    bool SafePost(vt::WorkerEvent* event);

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* target_;
    std::string url_;
    std::string destPath_;
    int64_t expectedSize_;
    std::shared_ptr<ChatRequestControl> cancel_;
    vantorell_ui_event_post::WeakAlive alive_;
    int generation_;
    bool requireExactSize_;
    vt::BackgroundWorkToken work_;
};
