// The Skills commands of the window (ids 8112 to 8116) and its Skill design session: the
// controller that runs the Skill Draft Builder, reached through the window's transcript, model
// selection and request state.
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/chat_client.h"
#include "projects/gui/skill_commands.h"
#include "projects/project_context_builder.h"
#include "projects/skill_draft_controller.h"
#include "server/gui/model_switcher.h"
#include "server/server_manager.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

// The window's side of its Skill design session, each part a function the window fills in.
struct SkillDesignPorts final : SkillDraftController::ModelAccess, SkillDraftController::Transcript {
    // These overrides only forward to the function members below. Calling an empty std::function
    // throws std::bad_function_call, so the ten functions must be filled before the controller can
    // call in.
    bool IsServerReady() override { return serverReady(); }
    std::string GetConversationModelForSave() override { return conversationModel(); }
    int32_t ConversationContextTokens() override { return contextTokens(); }
    void InvalidateKvSlotOwner() override { invalidateKvSlotOwner(); }
    InferenceTarget ResolveTargetForConversation() override { return target(); }
    bool RequestAllowed() override { return requestAllowed(); }
    void DisplaySystemMessage(const std::string& text) override { systemMessage(text); }
    void DisplayUserMessage(const std::string& text) override { userMessage(text); }
    void DisplayAssistantMessage(const std::string& text, const std::string& model) override
    {
        assistantMessage(text, model);
    }
    void AutoSaveConversation() override { autoSave(); }

    std::function<bool()> serverReady;
    std::function<std::string()> conversationModel;
    std::function<int32_t()> contextTokens;
    std::function<void()> invalidateKvSlotOwner;
    std::function<InferenceTarget()> target;
    std::function<bool()> requestAllowed;
    std::function<void(const std::string&)> systemMessage;
    std::function<void(const std::string&)> userMessage;
    std::function<void(const std::string&, const std::string&)> assistantMessage;
    std::function<void()> autoSave;
    // Declared last so that it is destroyed first, while the functions it reaches through this
    // object still exist.
    std::unique_ptr<SkillDraftController> controller;
};

SkillDraftController& MyFrame::SkillDesign()
{
    // The session is built on the first call and reused afterwards, so callers get the same
    // controller each time.
    if (skillDesign)
        return *skillDesign->controller;
    // The object is built in a local and moved into skillDesign at the end. A non-null skillDesign
    // therefore always has a controller with its callbacks set, which the two query methods below
    // rely on.
    auto ports = std::make_shared<SkillDesignPorts>();
    // The lambdas capture the window and read its members when called, so they see the current
    // model switcher, display and theme. The window must outlive the session.
    ports->serverReady = [this] { return modelSwitcher->IsServerReady(); };
    ports->conversationModel = [this] { return modelSwitcher->GetConversationModelForSave(); };
    ports->contextTokens = [this] { return modelSwitcher->ConversationContextTokens(); };
    ports->invalidateKvSlotOwner = [this] { modelSwitcher->InvalidateKvSlotOwner(); };
    ports->target = [this] { return modelSwitcher->ResolveTargetForConversation(); };
    ports->requestAllowed = [this] { return ConversationModelAllowsRequest(false); };
    ports->systemMessage = [this](const std::string& text) { chatDisplay->DisplaySystemMessage(text); };
    ports->userMessage = [this](const std::string& text) { chatDisplay->DisplayUserMessage(text, std::string()); };
    // The accent colour is looked up for each message, so a reply shown after a theme change uses
    // the new theme.
    ports->assistantMessage = [this](const std::string& text, const std::string& model) {
        chatDisplay->DisplayAssistantMessage(modelSwitcher->SpeakerName(model), text,
                                             appState->GetTheme().assistantAccent);
    };
    ports->autoSave = [this] { conversationController->AutoSaveConversation(true, false, true); };
    // History is passed as a getter and so is looked up afresh on each use, whereas chatClient is
    // dereferenced right here and must exist before the first call. The ports object is passed
    // twice, once as model access and once as transcript.
    ports->controller = std::make_unique<SkillDraftController>([this] { return chatHistory.get(); }, *ports,
                                                               *chatClient, *ports);
    SkillDraftController::Callbacks callbacks;
    callbacks.isBusy = [this] { return IsBusy(); };
    callbacks.isClosing = [this] { return closing; };
    // Request ids and the streaming mark come from the same chatTurn object the window holds, so
    // design requests do not keep a numbering of their own.
    callbacks.nextRequestId = [this] { return chatTurn.NextRequestId(); };
    callbacks.markStreaming = [this] { chatTurn.Stream(); };
    callbacks.setStreamingState = [this](bool on) { SetStreamingState(on); };
    // Stopping the timer and dropping the pending text go together: either one alone would leave
    // buffered text or a flush still due.
    callbacks.dropBufferedReply = [this] {
        flushTimer.Stop();
        replyFlush.DropPending();
    };
    // The project context builder's Invalidate is connected here once the window has one.
    callbacks.invalidateProjectContext = [this] { InvalidateProjectContext(); };
    callbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    ports->controller->SetCallbacks(std::move(callbacks));
    skillDesign = std::move(ports);
    return *skillDesign->controller;
}

bool MyFrame::SkillDesignActive() const
{
    // Asks without creating: when no skill command has run yet there is no session and the answer
    // is false. Calling SkillDesign() here would build one as a side effect.
    return skillDesign && skillDesign->controller->HasActiveDesignSession();
}

bool MyFrame::SkillDraftInFlight() const
{
    return skillDesign && skillDesign->controller->draft_build_in_flight();
}

void MyFrame::InvalidateProjectContext()
{
    // Does nothing while the window has no context builder, so the callbacks may call it at any
    // time.
    if (projectContext)
        projectContext->Invalidate();
}

void MyFrame::RunSkillCommand(void (*command)(const SkillCommandContext&))
{
    // The context is a local that ends when the command returns, so a command must not keep its
    // address.
    SkillCommandContext context;
    context.window = this;
    context.theme = appState->GetTheme();
    context.isBusy = [this] { return IsBusy(); };
    context.displaySystemMessage = [this](const std::string& text) { chatDisplay->DisplaySystemMessage(text); };
    context.invalidateProjectContext = [this] { InvalidateProjectContext(); };
    context.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    // This creates the session if needed, for import, export and open as well as for new. A
    // session object existing therefore does not mean that a design is active; SkillDesignActive
    // asks the controller for that.
    context.designSession = &SkillDesign();
    command(context);
}

void MyFrame::CreateSkillFromMenu()
{
    // Kept apart from the event handler so that a new skill can be started without a command
    // event.
    RunSkillCommand(&VtRunSkillNew);
}

void MyFrame::OnSkillNew(wxCommandEvent&)
{
    Probe("OnSkillNew");
    CreateSkillFromMenu();
}

void MyFrame::OnSkillImport(wxCommandEvent&)
{
    Probe("OnSkillImport");
    RunSkillCommand(&VtRunSkillImport);
}

void MyFrame::OnSkillExport(wxCommandEvent&)
{
    Probe("OnSkillExport");
    RunSkillCommand(&VtRunSkillExport);
}

void MyFrame::OnSkillOpen(wxCommandEvent&)
{
    Probe("OnSkillOpen");
    RunSkillCommand(&VtRunSkillOpen);
}

void MyFrame::OnSkillOpenFolder(wxCommandEvent&)
{
    Probe("OnSkillOpenFolder");
    RunSkillCommand(&VtRunSkillOpenFolder);
}
