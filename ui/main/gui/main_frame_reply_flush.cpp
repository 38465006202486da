// The streamed reply's buffer between the worker and the transcript: the pieces taken (no more
// than the worker's reply cap for one reply), the text not shown yet, a completion held until the
// rest is shown, and the waits of the flush that shows it. Only this file's ReplyFlush changes them.
#include <algorithm>

#include "app/base/utf8_scrub.h"
#include "ui/main/completion_text.h"
#include "ui/main/gui/main_frame.h"

namespace {

// The longest a due cut of a long reply's oldest text holds the reply back for the layout.
constexpr std::chrono::milliseconds kCutLayoutWait{250};
// The worker's pieces are taken in the loop's idle time, which a flush of a backlog, one turn after
// the other, never leaves: when pieces have waited this long, the flush pauses for them.
constexpr std::chrono::milliseconds kPiecesWaitAtMost{50};
// The worker ends a reply at its cap; the window takes no more of one reply than that and the
// closing reasoning tag.
constexpr size_t kReplyWindowBytes = vt_completion::kMaxReplyBytes + 64;

}  // namespace

bool MyFrame::ReplyFlush::Take(uint64_t requestId, std::string text)
{
    if (replyTakenRequestId != requestId) {
        replyTakenRequestId = requestId;
        replyTakenBytes = 0;
    }
    const size_t room = kReplyWindowBytes - std::min(replyTakenBytes, kReplyWindowBytes);
    if (text.size() > room)
        text.resize(vt_utf8::CharBoundaryPrefix(text, room));
    if (text.empty())
        return false;
    replyTakenBytes += text.size();
    pieceTakenAt = std::chrono::steady_clock::now();
    if (!pendingReplyText.empty() && pendingReplyRequestId != requestId)
        pendingReplyText.clear();
    pendingReplyRequestId = requestId;
    pendingReplyText += text;
    return true;
}

bool MyFrame::ReplyFlush::IsFor(uint64_t requestId) const { return pendingReplyRequestId == requestId; }

bool MyFrame::ReplyFlush::HasPending() const { return !pendingReplyText.empty(); }

size_t MyFrame::ReplyFlush::PendingSize() const { return pendingReplyText.size(); }

std::string_view MyFrame::ReplyFlush::PendingFrom(size_t from) const
{
    if (from >= pendingReplyText.size())
        return {};
    return std::string_view(pendingReplyText).substr(from);
}

void MyFrame::ReplyFlush::DropShown(size_t count) { pendingReplyText.erase(0, count); }

void MyFrame::ReplyFlush::DropPending() { pendingReplyText.clear(); }

void MyFrame::ReplyFlush::Restart()
{
    pendingReplyText.clear();
    pendingReplyRequestId = 0;
}

void MyFrame::ReplyFlush::DeferCompletion(std::unique_ptr<vt::WorkerEvent> event,
                                          std::unique_ptr<wxClientData> payload)
{
    deferredCompletion = std::move(event);
    deferredCompletionPayload = std::move(payload);
}

bool MyFrame::ReplyFlush::CompletionDeferred() const { return deferredCompletion != nullptr; }

std::unique_ptr<vt::WorkerEvent> MyFrame::ReplyFlush::TakeDeferredCompletion()
{
    if (!pendingReplyText.empty() || !deferredCompletion)
        return nullptr;
    std::unique_ptr<vt::WorkerEvent> event = std::move(deferredCompletion);
    event->SetClientObject(deferredCompletionPayload.release());
    return event;
}

bool MyFrame::ReplyFlush::HasWork() const { return !pendingReplyText.empty() || deferredCompletion; }

bool MyFrame::ReplyFlush::CutWaits(bool cutAwaitsLayout, std::chrono::steady_clock::time_point now)
{
    if (!cutAwaitsLayout) {
        cutAwaitedSince.reset();
    } else if (!cutAwaitedSince) {
        cutAwaitedSince = now;
    }
    return cutAwaitedSince && now - *cutAwaitedSince < kCutLayoutWait;
}

bool MyFrame::ReplyFlush::LetPiecesIn(std::chrono::steady_clock::time_point now)
{
    if (now - pieceTakenAt < kPiecesWaitAtMost)
        return false;
    pieceTakenAt = now;
    return true;
}

std::chrono::microseconds MyFrame::ReplyFlush::WriteBudget() const { return writeBudget; }
