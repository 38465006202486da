// Building a long chat's next request ahead: when such a chat opens, or its model becomes ready,
// a worker builds the request the window would send now on a copy of the chat that shares its
// messages. The request sent next, of the same shape on the same messages, then starts past the
// oldest messages that one leaves out instead of walking the whole history in the window. A Send
// pressed while that build runs waits for it (the button reads "Queued") and is pressed again.
#include <thread>

#include "app/base/background_work.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"

namespace {

wxDEFINE_EVENT(wxEVT_VT_REQUEST_WARMED, wxThreadEvent);

}  // namespace

void MyFrame::StartRequestWarmup()
{
    if (closing || !chatHistory || !modelSwitcher || IsBusy() || sendQueued ||
        !chatHistory->left_out_prefix.messages.empty() || !request_warmup::WorthWarming(*chatHistory))
        return;
    if (requestWarmupRunning) {
        requestWarmupAgain = true;
        return;
    }
    const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
    RequestShape shape = NextRequestShape(target);
    if (shape.context_tokens < 1 || (chatHistory->pending_warmup && chatHistory->pending_warmup->shape == shape))
        return;
    if (!requestWarmupBound) {
        Bind(wxEVT_VT_REQUEST_WARMED, &MyFrame::OnRequestWarmed, this);
        requestWarmupBound = true;
    }
    // The copy shares the messages, which the window only reads from now on, but the newest one: a
    // reply may still be added to it.
    auto copy = std::make_shared<ChatHistory>(*chatHistory);
    if (!copy->messages.empty() && copy->messages.back())
        copy->messages.back() = new Poco::JSON::Object(*copy->messages.back());
    SetRequestTarget(*copy, target);
    requestWarmupRunning = true;
    requestWarmupShape = shape;
    std::thread([copy = std::move(copy), shape = std::move(shape), frame = this,
                 alive = vantorell_ui_event_post::WeakAlive(alive), work = vt::BackgroundWorkToken()]() mutable {
        std::shared_ptr<RequestWarmup> warmup = request_warmup::Warm(*copy, shape);
        copy.reset();
        auto* event = new wxThreadEvent(wxEVT_VT_REQUEST_WARMED);
        event->SetPayload(warmup);
        vantorell_ui_event_post::QueueIfAlive(frame, alive, event);
    }).detach();
}

bool MyFrame::SendWaitsForRequestAhead()
{
    if (sendWaitsForRequestAhead)
        return true;
    if (!requestWarmupRunning ||
        !(NextRequestShape(modelSwitcher->ResolveTargetForConversation()) == requestWarmupShape))
        return false;
    sendWaitsForRequestAhead = true;
    SetPendingSendUi(true);
    return true;
}

void MyFrame::OnRequestWarmed(wxThreadEvent& event)
{
    requestWarmupRunning = false;
    if (chatHistory)
        request_warmup::Offer(*chatHistory, event.GetPayload<std::shared_ptr<RequestWarmup>>());
    if (sendWaitsForRequestAhead) {
        ClearPendingSend();
        if (!closing) {
            wxCommandEvent click(wxEVT_BUTTON, inputWidgets.sendButton ? inputWidgets.sendButton->GetId() : wxID_ANY);
            OnSendMessage(click);
        }
    }
    if (requestWarmupAgain) {
        requestWarmupAgain = false;
        StartRequestWarmup();
    }
}
