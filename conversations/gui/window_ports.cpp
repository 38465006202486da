/*
 * Adapts the window's widgets and the model service to the port interfaces through which
 * conversation code reaches them. Questions about the model go to the switcher when there is one,
 * else to the attached service, and for the model's name last to the app state. The service
 * arrives after construction through AttachModelService, which hands it to the model port and
 * builds the slot port around it. The adapters keep plain pointers and references, so the widgets
 * and the service must outlive their use here.
 */
#include "conversations/gui/window_ports.h"

#include <wx/filefn.h>

#include "app/app_state.h"
#include "app/base/path_safety.h"
#include "conversations/gui/chat_display_replay_target.h"
#include "conversations/gui/conversation_sidebar.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "ui/main/gui/status_dot.h"

class WindowConversationPorts::SidebarList : public ConversationListPort {
public:
    explicit SidebarList(ConversationSidebar& sidebar) : sidebar_(sidebar) {}
    bool IsShown() const override { return sidebar_.IsVisible(); }
    void Refresh(const std::string& currentPath) override { sidebar_.Refresh(currentPath); }
    void InvalidateMetadata(const std::vector<std::string>& paths) override { sidebar_.InvalidateMetadata(paths); }
    void ClearSelection() override { sidebar_.ClearSelection(); }

private:
    ConversationSidebar& sidebar_;
};

class WindowConversationPorts::SwitcherModel : public ConversationModelPort {
public:
    SwitcherModel(ModelSwitcher* switcher, StatusDot* dot, AppState* appState)
        : switcher_(switcher), dot_(dot), appState_(appState)
    {
    }
    void Attach(ModelService* service) { service_ = service; }

    // Without a model binding (tests of the bare controller) the running server's model stands in.
    std::string ModelForSave() const override
    {
        // The switcher's answer is final, even an empty one; the fallbacks below serve only when
        // there is no switcher.
        if (switcher_)
            return switcher_->GetConversationModelForSave();
        if (service_ && !service_->Server().GetModelPath().empty())
            return service_->Server().GetModelPath();
        return appState_ ? appState_->GetModel() : std::string();
    }
    std::string SelectionKeyForSave() const override
    {
        if (switcher_)
            return switcher_->GetConversationSelectionKeyForSave();
        return service_ ? service_->GetSelectionKey() : std::string();
    }
    std::string SpeakerName(const std::string& model) const override
    {
        return switcher_ ? switcher_->SpeakerName(model) : std::string();
    }
    void AdoptActiveTarget() override
    {
        if (switcher_)
            switcher_->AdoptActiveTargetForConversation();
    }
    bool IsServerReady() const override
    {
        // The conditional binds looser than &&, so without a switcher this reads as service_ &&
        // service_->IsReady(), false while no service is attached.
        return switcher_ ? switcher_->IsServerReady() : service_ && service_->IsReady();
    }
    bool SetPreferredSavedModel(const std::string& model, const std::string& selectionKey) override
    {
        if (switcher_)
            return switcher_->SetConversationPreferredSavedModel(model, selectionKey);
        // Kept even when the result below is false, because IsConversationTargetActive compares
        // this path with the server's.
        preferred_ = model;
        // One match is enough. The key counts only when it is not empty: without a service
        // SelectionKeyForSave gives an empty string, and two empty keys would otherwise pass as
        // the same model.
        return path_safety::SameModelPath(model, ModelForSave()) ||
               (!selectionKey.empty() && selectionKey == SelectionKeyForSave()) ||
               wxFileExists(wxString::FromUTF8(model));
    }
    bool IsConversationTargetActive() const override
    {
        if (switcher_)
            return switcher_->IsConversationTargetActive();
        return service_ && path_safety::SameModelPath(preferred_, service_->Server().GetModelPath());
    }
    void ClearPendingLocalModel() override
    {
        // Called for its effect on the switcher; any result is dropped.
        if (switcher_)
            switcher_->TakePendingModel();
    }
    bool HandleUnresolvedSavedModel(const std::string& savedModel) override
    {
        if (switcher_)
            return switcher_->HandleUnresolvedSavedModel(savedModel);
        // A chat keeps running on the local model when one is loaded; else it waits for a pick.
        return !(service_ && !service_->Server().GetModelPath().empty());
    }
    void UpdateModelLabel() override
    {
        if (switcher_)
            switcher_->UpdateModelLabel();
    }
    void ShowReady(bool ready) override
    {
        if (!dot_)
            return;
        // Set before the repaint is requested, so that the dot is drawn in its new state.
        dot_->active = ready;
        dot_->Refresh();
    }

private:
    ModelSwitcher* switcher_;
    StatusDot* dot_;
    AppState* appState_;
    // Null until Attach and again after Attach(nullptr), so each use checks it first.
    ModelService* service_ = nullptr;
    // Written and read only without a switcher.
    std::string preferred_;
};

class WindowConversationPorts::ServiceSlots : public ConversationSlotPort {
public:
    ServiceSlots(ModelService& service, wxEvtHandler* window) : service_(service), window_(window) {}
    void SaveSlotFor(const std::string& path) override { service_.SaveSlotStateForConversation(window_, path); }
    void RestoreSlotFor(const std::string& path) override
    {
        service_.RestoreSlotStateForConversation(window_, path);
    }

private:
    ModelService& service_;
    wxEvtHandler* window_;
};

WindowConversationPorts::WindowConversationPorts(ChatDisplay* display, ConversationSidebar* sidebar,
                                                 ModelSwitcher* switcher, StatusDot* dot, AppState* appState)
    : model_(std::make_unique<SwitcherModel>(switcher, dot, appState))
{
    // A missing display or sidebar leaves its port null, and callers of Transcript() and List()
    // must allow for that; the model port is made in every case.
    if (display)
        transcript_ = std::make_unique<ChatDisplayReplayTarget>(*display);
    if (sidebar)
        list_ = std::make_unique<SidebarList>(*sidebar);
}

// Defaulted here because unique_ptr can delete the nested port classes only where their
// definitions are known.
WindowConversationPorts::~WindowConversationPorts() = default;

void WindowConversationPorts::AttachModelService(ModelService* service, wxEvtHandler* window)
{
    model_->Attach(service);
    // A new attachment destroys the previous slot port, so a pointer got earlier from Slots() must
    // not be kept across this call. A null service leaves no slot port.
    slots_ = service ? std::make_unique<ServiceSlots>(*service, window) : nullptr;
}

ConversationListPort* WindowConversationPorts::List() const
{
    // Converting to the base port needs the full nested class, which the header only declares.
    return list_.get();
}

ConversationModelPort* WindowConversationPorts::Model() const
{
    return model_.get();
}

ConversationSlotPort* WindowConversationPorts::Slots() const
{
    return slots_.get();
}
