// Opening a long conversation file on a worker thread: reading it and reading what its
// transcript draws never hold the window, which keeps its chat (and says "Opening…") until the
// new one is ready. A later open withdraws an earlier one.
#include <sys/stat.h>

#include <thread>

#include <wx/frame.h>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/ui_event_post.h"
#include "app/base/path_text.h"

namespace {

wxDEFINE_EVENT(wxEVT_VT_CONVERSATION_OPENED, wxThreadEvent);

}  // namespace

// One open: filled by its worker, read by the window once the worker reported.
struct ConversationController::Opening {
    uint64_t serial = 0;
    std::string path;
    bool trustAll = false;
    std::vector<std::string> writeRoots;
    size_t shownReplyTail = 0;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    std::vector<std::string> models;
    ChatLoadReport report;
    ReplayItems items;
    bool loaded = false;
};

struct ConversationController::OpeningWorkers {
    std::vector<std::pair<std::shared_ptr<Opening>, std::thread>> running;

    // Joins the threads that are done, or all of them.
    void Reap(bool all)
    {
        for (auto it = running.begin(); it != running.end();) {
            if (!all && !it->first->finished.load()) {
                ++it;
                continue;
            }
            if (all)
                it->first->cancel = true;
            it->second.join();
            it = running.erase(it);
        }
    }
};

void ConversationController::StartOpening(const std::string& path)
{
    Workers();
    WithdrawOpening();
    openingWorkers_->Reap(false);
    auto job = std::make_shared<Opening>();
    job->serial = ++openingSerial_;
    job->path = path;
    if (ports_.registry) {
        job->trustAll = ports_.registry->HasSessionTrust(path);
        job->writeRoots = ports_.registry->SessionWriteRoots(path);
    }
    if (ports_.transcript)
        job->shownReplyTail = ports_.transcript->ShownReplyTail();
    opening_ = job;
    SystemMessage("Opening " + vt_path::FileName(path, vt_path::kNativeSeparator) + "\xE2\x80\xA6");
    Poco::Logger* logger = ports_.logger;
    // Not a vt::WorkerRequests request: an opening is cancelled and joined when another chat is
    // chosen or the window closes, so its thread is kept rather than detached.
    openingWorkers_->running.emplace_back(job, std::thread([job, logger, target = frame_, alive = alive_] {
        job->loaded = job->history->LoadFromFile(job->path, job->models, &job->cancel, &job->report);
        if (job->loaded) {
            ChatHistory& history = *job->history;
            if (job->trustAll)
                history.TrustAllTools();
            for (const std::string& root : job->writeRoots)
                history.GrantWriteRootForChat(root);
            job->items = ReadReplayItems(history, job->models.empty() ? std::string() : job->models.front(), logger,
                                         &job->cancel, job->shownReplyTail);
            // The context meter's estimate reads every message once; here, not in the window.
            history.EstimateHistoryBytes(history.GetMessageCount());
        }
        job->finished = true;
        auto* event = new wxThreadEvent(wxEVT_VT_CONVERSATION_OPENED);
        event->SetExtraLong(static_cast<long>(job->serial));
        vantorell_ui_event_post::QueueIfAlive(target, alive, event);
    }));
}

void ConversationController::OnConversationOpened(wxThreadEvent& event)
{
    if (!opening_ || static_cast<uint64_t>(event.GetExtraLong()) != opening_->serial) {
        if (openingWorkers_)
            openingWorkers_->Reap(false);
        return;
    }
    const std::shared_ptr<Opening> job = std::move(opening_);
    openingWorkers_->Reap(false);
    if (job->cancel)
        return;
    if (!job->loaded) {
        ReportFailedLoad(job->path, job->report);
        return;
    }
    // The window went on while the file was read: a reply or a changed chat keeps it.
    if (IsBusy() || !history_ || (ports_.registry && ports_.registry->OwnerOf(job->path, frame_))) {
        SystemMessage("Opening " + vt_path::FileName(job->path, vt_path::kNativeSeparator) + " was cancelled.");
        return;
    }
    if (history_->changed && !SaveBeforeLeaving(true))
        return;
    AdoptLoaded(std::move(job->history), job->models, job->path, &job->items, job->report);
    FreeOnWorker(std::make_shared<ReplayItems>(std::move(job->items)));
}

ConversationController::OpeningWorkers& ConversationController::Workers()
{
    if (!openingWorkers_) {
        openingWorkers_ = std::make_shared<OpeningWorkers>();
        frame_->Bind(wxEVT_VT_CONVERSATION_OPENED, &ConversationController::OnConversationOpened, this);
    }
    return *openingWorkers_;
}

void ConversationController::FreeOnWorker(std::shared_ptr<void> doomed)
{
    if (!doomed || !frame_)
        return;
    OpeningWorkers& workers = Workers();
    workers.Reap(false);
    auto marker = std::make_shared<Opening>();
    workers.running.emplace_back(marker, std::thread([marker, doomed = std::move(doomed)]() mutable {
        doomed.reset();
        marker->finished = true;
    }));
}

void ConversationController::WithdrawOpening()
{
    if (opening_)
        opening_->cancel = true;
    opening_.reset();
}

void ConversationController::StopOpenings()
{
    WithdrawOpening();
    if (!openingWorkers_)
        return;
    openingWorkers_->Reap(true);
    if (frame_)
        frame_->Unbind(wxEVT_VT_CONVERSATION_OPENED, &ConversationController::OnConversationOpened, this);
}

bool ConversationController::OpensInBackground(const std::string& path) const
{
    struct stat st {};
    return frame_ != nullptr && ::stat(path.c_str(), &st) == 0 &&
           static_cast<uint64_t>(st.st_size) >= openInBackgroundBytes;
}
