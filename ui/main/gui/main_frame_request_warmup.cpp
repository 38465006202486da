// Building a long chat's next request ahead: when such a chat opens, or its model becomes ready,
// a worker builds the request the window would send now on a copy of the chat that shares its
// messages. The request sent next, of the same shape on the same messages, then starts past the
// oldest messages that one leaves out instead of walking the whole history in the window. A Send
// pressed while that build runs waits for it (the button reads "Queued") and is pressed again.
// The newest message is the one the copy does not share; a long one is copied a slice per
// event-loop turn (a timer's: events queued by a handler run in the same pass as it), so that
// opening a chat whose last reply is huge does not hold up input.
#include <algorithm>
#include <functional>
#include <memory>

#include "app/base/worker_requests.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"

namespace {


// Text copied per event-loop turn.
constexpr size_t kCopySliceBytes = size_t{2} << 20;

// Runs the step it was last given when it fires.
class StepTimer : public wxTimer {
public:
    void Run(std::function<void()> step)
    {
        step_ = std::move(step);
        StartOnce(1);
    }
    void Notify() override
    {
        const std::function<void()> step = std::move(step_);
        step_ = nullptr;
        if (step) step();
    }

private:
    std::function<void()> step_;
};

// A copy of the newest message being made: its text is copied a slice per turn, and the text it
// copies from must stay as it was meanwhile.
struct NewestCopy {
    ChatMessage::Ptr original;
    const std::string* text = nullptr;
    const char* textData = nullptr;
    size_t textSize = 0;
    std::string copied;

    // The message's text: a string member named "content" (null for none), where it is held.
    static const std::string* TextOf(const ChatMessage& message)
    {
        const Poco::Dynamic::Var* value = message.Find("content");
        return value && value->type() == typeid(std::string) ? &value->extract<std::string>() : nullptr;
    }
    // Whether the text is still the one the copy began with.
    bool Unchanged() const
    {
        const std::string* now = TextOf(*original);
        return now == text && now->data() == textData && now->size() == textSize;
    }
    // Copies the next slice; true when the text is copied whole.
    bool CopySlice()
    {
        const size_t n = std::min(kCopySliceBytes, textSize - copied.size());
        copied.append(*text, copied.size(), n);
        return copied.size() == textSize;
    }
    // The message with the copied text (its other members shared as a copy of the object shares
    // them).
    ChatMessage::Ptr Make()
    {
        ChatMessage::Ptr made = new ChatMessage;
        for (const auto& [key, value] : *original) {
            if (key == "content") {
                made->set(key, std::string());
                const_cast<std::string*>(TextOf(*made))->swap(copied);
            } else {
                made->set(key, value);
            }
        }
        return made;
    }
};

}  // namespace

void MyFrame::StartRequestWarmup()
{
    if (closing || !chatHistory || !modelSwitcher || IsBusy() || queuedSend.IsQueued() ||
        chatHistory->LeavesOutOldestMessages() || !request_warmup::WorthWarming(*chatHistory))
        return;
    if (requestWarmup.requestWarmupRunning) {
        requestWarmup.requestWarmupAgain = true;
        return;
    }
    const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
    RequestShape shape = NextRequestShape(target);
    if (shape.context_tokens < 1 || chatHistory->HoldsWarmupFor(shape))
        return;
    // The copy shares the messages, which the window only reads from now on, but the newest one: a
    // reply may still be added to it.
    auto copy = std::make_shared<ChatHistory>(*chatHistory);
    SetRequestTarget(*copy, target);
    requestWarmup.requestWarmupRunning = true;
    requestWarmup.requestWarmupShape = shape;
    if (copy->IsEmpty() || !copy->GetMessages().back()) {
        RunRequestWarmup(std::move(copy), std::move(shape));
        return;
    }
    auto newest = std::make_shared<NewestCopy>();
    newest->original = copy->GetMessages().back();
    newest->text = NewestCopy::TextOf(*newest->original);
    if (!newest->text || newest->text->size() <= kCopySliceBytes) {
        copy->DetachNewestMessage(new ChatMessage(*newest->original));
        RunRequestWarmup(std::move(copy), std::move(shape));
        return;
    }
    newest->textData = newest->text->data();
    newest->textSize = newest->text->size();
    newest->copied.reserve(newest->textSize);
    NextCopySlice(std::move(copy), std::move(shape), std::move(newest));
}

void MyFrame::NextCopySlice(std::shared_ptr<ChatHistory> copy, RequestShape shape, std::shared_ptr<void> state)
{
    if (!requestWarmup.requestWarmupCopyTimer) requestWarmup.requestWarmupCopyTimer = std::make_unique<StepTimer>();
    static_cast<StepTimer&>(*requestWarmup.requestWarmupCopyTimer)
        .Run([this, copy = std::move(copy), shape = std::move(shape), state = std::move(state)]() mutable {
            CopyNewestSlice(std::move(copy), std::move(shape), std::move(state));
        });
}

void MyFrame::CopyNewestSlice(std::shared_ptr<ChatHistory> copy, RequestShape shape, std::shared_ptr<void> state)
{
    auto newest = std::static_pointer_cast<NewestCopy>(state);
    if (closing || !newest->Unchanged()) {
        // The text changed under the copy (or the window closes): no request is built ahead.
        CallAfter([this] { OnRequestWarmed(nullptr); });
        return;
    }
    if (!newest->CopySlice()) {
        NextCopySlice(std::move(copy), std::move(shape), std::move(state));
        return;
    }
    copy->DetachNewestMessage(newest->Make());
    RunRequestWarmup(std::move(copy), std::move(shape));
}

void MyFrame::RunRequestWarmup(std::shared_ptr<ChatHistory> copy, RequestShape shape)
{
    // One warm-up runs at a time (requestWarmupRunning), so none outdates another.
    vt::WorkerRequests requests(this, alive);
    if (requestWarmup.threadStarter) requests.SetThreadStarter(requestWarmup.threadStarter);
    const bool started = requests.Start(
        [copy = std::move(copy), shape = std::move(shape)]() mutable {
            std::shared_ptr<RequestWarmup> warmup = copy->WarmUpRequest(shape);
            copy.reset();  // the copy's share of the messages goes here, not on the window's thread
            return warmup;
        },
        [this](std::shared_ptr<RequestWarmup> warmup) { OnRequestWarmed(std::move(warmup)); });
    // Without a thread nothing is built ahead; a send waiting for the build goes on without it.
    if (!started) CallAfter([this] { OnRequestWarmed(nullptr); });
}

bool MyFrame::SendWaitsForRequestAhead()
{
    if (queuedSend.WaitsForRequestAhead())
        return true;
    if (!requestWarmup.requestWarmupRunning ||
        !(NextRequestShape(modelSwitcher->ResolveTargetForConversation()) == requestWarmup.requestWarmupShape))
        return false;
    queuedSend.AwaitRequestAhead();
    SetPendingSendUi(true);
    return true;
}

void MyFrame::OnRequestWarmed(std::shared_ptr<RequestWarmup> warmup)
{
    requestWarmup.requestWarmupRunning = false;
    if (chatHistory)
        chatHistory->AcceptWarmup(std::move(warmup));
    if (queuedSend.WaitsForRequestAhead()) {
        ClearPendingSend();
        if (!closing) {
            wxCommandEvent click(wxEVT_BUTTON, inputWidgets.sendButton ? inputWidgets.sendButton->GetId() : wxID_ANY);
            OnSendMessage(click);
        }
    }
    if (requestWarmup.requestWarmupAgain) {
        requestWarmup.requestWarmupAgain = false;
        StartRequestWarmup();
    }
}
