// A request the server refused as longer than the model's context: the count it named teaches
// the chat's bytes per token, the meter shows that count, and a plain turn is sent once more with
// more of the oldest messages left out; when nothing older was sent, the refusal says so.
#include <Poco/Logger.h>

#include "app/app_state.h"
#include "inference/chat_client.h"
#include "inference/http_error_text.h"
#include "stats/context_hud_model.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

bool MyFrame::HandleContextRefusal(std::string& message, bool agentActive)
{
    int64_t needed = 0;
    int64_t holds = 0;
    if (!chatHistory || !vt_http_errors::ContextRefusalCounts(message, needed, holds))
        return false;
    const bool learned = chatHistory->LearnFromRefusal(needed);
    using context_stats::Thousands;
    const std::string counts =
        "it needs " + Thousands(needed) + " tokens and the model's context holds " + Thousands(holds);
    if (chatHistory->LastRequestHeldNewestTurnOnly()) {
        message = std::string(vt_http_errors::kContextTooLongText) + ": " + counts +
                  ". Nothing older was sent with it, so this message alone, with the chat's instructions, is more "
                  "than the context holds. Shorten the message, or choose a model with a larger context.";
        return false;
    }
    if (agentActive || !learned || chatHistory->LastRequestHadImageParts() || !chatHistory->HasAssistantPlaceholder())
        return false;
    // Once for each turn: a second refusal of the same turn is shown.
    const size_t turn = chatHistory->GetMessageCount() - 1;
    if (!chatTurn.ResendOnce(turn))
        return false;
    chatHistory->RemoveLastAssistantMessage();
    chatClient->ResetStreamingState();
    chatDisplay->DisplayAssistantComplete();
    chatDisplay->DisplaySystemNotice("The model's server counted this request at " + Thousands(needed) +
                                     " tokens, more than the " + Thousands(holds) +
                                     " its context holds: sending it again with more of the oldest messages left "
                                     "out.");
    if (Poco::Logger* log = appState->GetLog())
        log->information("Context refused the request (" + counts + "); sending again with more left out");
    StartAssistantResponseForPreparedTurn();
    return true;
}

void MyFrame::AnchorMeterAtRefusedCount(const std::string& message)
{
    int64_t needed = 0;
    int64_t holds = 0;
    if (!chatHistory || !vt_http_errors::ContextRefusalCounts(message, needed, holds))
        return;
    // The server counted what the chat holds now: the meter shows that count, not an estimate.
    contextMeter.SetAnchor(needed, 0, chatHistory->ChangeCount());
    RefreshContextMeter();
}
