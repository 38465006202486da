// The window's list of saved conversations beside the transcript. For now a themed panel that
// keeps its width, shows and hides, and remembers which chat it marks; the list comes later.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/base/themes.h"

class wxPanel;
class wxWindow;

class ConversationSidebar {
public:
    struct Callbacks {
        std::function<void(const std::string&)> open_chat;
        std::function<void()> new_chat;
        std::function<void()> new_window;
        std::function<void(const std::vector<std::string>&)> delete_chats;
        std::function<bool()> is_busy;
        std::function<void(int)> width_changed;
        std::function<void(const std::vector<std::string>&)> collapsed_groups_changed;
        std::function<void(const std::vector<std::string>&, wxWindow*)> chat_context_menu;
        std::function<void(const std::string&, wxWindow*)> project_header_menu;
        std::function<void(const std::vector<std::string>&, const std::string&)> chats_dropped_on_project;
    };

    ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                        std::vector<std::string> collapsedProjectIds);
    ConversationSidebar(const ConversationSidebar&) = delete;
    ConversationSidebar& operator=(const ConversationSidebar&) = delete;

    wxPanel* GetPanel() const { return panel_; }
    void SetWidth(int width);
    void Toggle();
    bool IsVisible() const;
    // Rescans the list and marks `currentPath` as the open chat.
    void Refresh(const std::string& currentPath);
    void ApplyTheme(const ThemeData& theme);

    const Callbacks& GetCallbacks() const { return callbacks_; }
    const std::string& MarkedPath() const { return markedPath_; }
    int RefreshCount() const { return refreshCount_; }

private:
    wxPanel* panel_ = nullptr;
    Callbacks callbacks_;
    std::vector<std::string> collapsed_;
    std::string markedPath_;
    int refreshCount_ = 0;
};
