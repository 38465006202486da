// The conversation controller's ports over the window's real parts: the transcript, the
// sidebar, the model binding with its status dot, the model service's cache slots and the
// pending attachments. Until the model binding offers a saved model's matching of its own, the
// model port compares the saved model with the one the window's local server runs.
#pragma once

#include <memory>
#include <string>

#include "conversations/conversation_ports.h"

class AppState;
class ChatDisplay;
class ConversationSidebar;
class ModelService;
class ModelSwitcher;
class ReplayDisplay;
class StatusDot;
class wxEvtHandler;

class WindowConversationPorts {
public:
    WindowConversationPorts(ChatDisplay* display, ConversationSidebar* sidebar, ModelSwitcher* switcher,
                            StatusDot* dot, AppState* appState);
    ~WindowConversationPorts();
    WindowConversationPorts(const WindowConversationPorts&) = delete;
    WindowConversationPorts& operator=(const WindowConversationPorts&) = delete;

    // The process's model service, asked on behalf of `window`.
    void AttachModelService(ModelService* service, wxEvtHandler* window);

    ReplayDisplay* Transcript() const { return transcript_.get(); }
    ConversationListPort* List() const;
    ConversationModelPort* Model() const;
    ConversationSlotPort* Slots() const;

private:
    class SidebarList;
    class SwitcherModel;
    class ServiceSlots;

    std::unique_ptr<ReplayDisplay> transcript_;
    std::unique_ptr<SidebarList> list_;
    std::unique_ptr<SwitcherModel> model_;
    std::unique_ptr<ServiceSlots> slots_;
};
