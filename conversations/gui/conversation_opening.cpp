// Opening a long conversation file on a worker thread: reading it and reading what its
// transcript draws never hold the window, which keeps its chat (and says "Opening…") until the
// new one is ready. A later open withdraws an earlier one.
#include <sys/stat.h>

#include <wx/frame.h>

#include "app/base/background_work.h"
#include "app/base/gui/os_services.h"
#include "app/base/path_text.h"
#include "app/base/worker_requests.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"

// One open: filled by its worker, handed to the window as the worker's answer.
struct ConversationController::Opening {
    std::string path;
    bool trustAll = false;
    std::vector<std::string> writeRoots;
    size_t shownReplyTail = 0;
    std::atomic<bool> cancel{false};
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    std::vector<std::string> models;
    ChatLoadReport report;
    ReplayItems items;
    bool loaded = false;
};

bool ConversationController::StartOpening(const std::string& path)
{
    WithdrawOpening();
    if (!openings_)
        openings_ = std::make_unique<vt::WorkerRequests>(frame_, alive_);
    auto job = std::make_shared<Opening>();
    job->path = path;
    if (ports_.registry) {
        job->trustAll = ports_.registry->HasSessionTrust(path);
        job->writeRoots = ports_.registry->SessionWriteRoots(path);
    }
    if (ports_.transcript)
        job->shownReplyTail = ports_.transcript->ShownReplyTail();
    Poco::Logger* logger = ports_.logger;
    // The answer reaches this controller only while it is the newest open: a later open, a
    // withdrawal and the controller's end outdate it (see WithdrawOpening).
    const bool started = openings_->Start(
        [job, logger] {
            job->loaded = job->history->LoadFromFile(job->path, job->models, &job->cancel, &job->report);
            if (job->loaded) {
                ChatHistory& history = *job->history;
                if (job->trustAll)
                    history.TrustAllTools();
                for (const std::string& root : job->writeRoots)
                    history.GrantWriteRootForChat(root);
                job->items = ReadReplayItems(history, job->models.empty() ? std::string() : job->models.front(),
                                             logger, &job->cancel, job->shownReplyTail);
                // The context meter's estimate reads every message once; here, not in the window.
                history.EstimateHistoryBytes(history.GetMessageCount());
            }
            return job;
        },
        [this](std::shared_ptr<Opening> opened) { OnConversationOpened(std::move(opened)); });
    if (!started)
        return false;
    opening_ = job;
    SystemMessage("Opening " + vt_path::FileName(path, vt_path::kNativeSeparator) + "\xE2\x80\xA6");
    return true;
}

void ConversationController::OnConversationOpened(std::shared_ptr<Opening> job)
{
    opening_.reset();
    if (!job->loaded) {
        ReportFailedLoad(job->path, job->report);
        return;
    }
    // The window went on while the file was read: a reply or a changed chat keeps it.
    if (IsBusy() || !history_ || (ports_.registry && ports_.registry->OwnerOf(job->path, frame_))) {
        SystemMessage("Opening " + vt_path::FileName(job->path, vt_path::kNativeSeparator) + " was cancelled.");
        return;
    }
    if (history_->HasUnsavedChanges() && !SaveBeforeLeaving(true))
        return;
    AdoptLoaded(std::move(job->history), job->models, job->path, &job->items, job->report);
    FreeOnWorker(std::make_shared<ReplayItems>(std::move(job->items)));
}

void ConversationController::FreeOnWorker(std::shared_ptr<void> doomed)
{
    if (!doomed || !frame_)
        return;
    // Without a thread to spare it is freed here.
    vt::StartBackgroundThread([doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

void ConversationController::WithdrawOpening()
{
    if (opening_)
        opening_->cancel = true;
    opening_.reset();
    if (openings_)
        openings_->Outdate();
}

bool ConversationController::OpensInBackground(const std::string& path) const
{
    struct stat st {};
    return frame_ != nullptr && ::stat(path.c_str(), &st) == 0 &&
           static_cast<uint64_t>(st.st_size) >= openInBackgroundBytes;
}
