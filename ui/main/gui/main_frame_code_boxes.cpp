// Code boxes and file cards follow the transcript's width: after a resize settles, a transcript
// whose boxes or cards no longer match the columns that fit is drawn again from the conversation.
// The transcript's "Show earlier messages" link draws it again the same way, once no reply is
// being written.
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_replay.h"
#include "conversations/gui/chat_display_replay_target.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

namespace {
constexpr int kSettleMs = 250;
}

void MyFrame::BindCodeBoxRefit()
{
    codeBoxTimer.SetOwner(this, wxWindow::NewControlId());
    chatDisplay->onShowEarlier = [this] {
        earlierMessagesWanted = true;
        RefitCodeBoxes();
    };
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefitCodeBoxes(); }, codeBoxTimer.GetId());
    transcriptCtrl->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        codeBoxTimer.StartOnce(kSettleMs);
    });
}

void MyFrame::RefitCodeBoxes()
{
    if (closing || !chatDisplay || chatHistory->GetMessageCount() == 0)
        return;
    // A reply or a replay still writing: look again once it is done.
    if (IsBusy() || chatDisplay->IsReplayPending()) {
        codeBoxTimer.StartOnce(kSettleMs);
        return;
    }
    const MarkdownRenderer& renderer = chatDisplay->GetRenderer();
    const bool boxesFit =
        renderer.GetCodeBlockCount() == 0 || renderer.FittingCodeBoxColumns() == renderer.LastCodeBoxColumns();
    if (!earlierMessagesWanted && boxesFit && !chatDisplay->FileCardsNeedRefit())
        return;
    earlierMessagesWanted = false;
    RedrawOpenChat();
}

void MyFrame::RedrawOpenChat()
{
    ChatDisplayReplayTarget target(*chatDisplay);
    // Replies are named as live ones are: by the connection's name for its model.
    const auto names = [this](const std::string& model) {
        return modelSwitcher ? modelSwitcher->SpeakerName(model) : std::string();
    };
    RedrawConversation(*chatHistory, target, modelSwitcher ? modelSwitcher->GetConversationModelForSave() : "",
                       appState->GetTheme().assistantAccent, appState->GetLog(), {}, names);
}
