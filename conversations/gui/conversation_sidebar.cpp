// The conversation sidebar's panel.
#include "conversations/gui/conversation_sidebar.h"

#include <wx/panel.h>

#include <algorithm>

namespace {
constexpr int kMinWidth = 160;
constexpr int kDefaultWidth = 260;
}  // namespace

ConversationSidebar::ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                                         std::vector<std::string> collapsedProjectIds)
    : callbacks_(std::move(callbacks)), collapsed_(std::move(collapsedProjectIds))
{
    panel_ = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(kDefaultWidth, -1));
    ApplyTheme(theme);
}

void ConversationSidebar::SetWidth(int width)
{
    const int w = width > 0 ? std::max(width, kMinWidth) : kDefaultWidth;
    panel_->SetMinSize(wxSize(w, -1));
    panel_->SetSize(wxSize(w, panel_->GetSize().GetHeight()));
}

void ConversationSidebar::Toggle()
{
    panel_->Show(!panel_->IsShown());
}

bool ConversationSidebar::IsVisible() const
{
    return panel_->IsShown();
}

void ConversationSidebar::Refresh(const std::string& currentPath)
{
    markedPath_ = currentPath;
    ++refreshCount_;
    panel_->Refresh();
}

void ConversationSidebar::ApplyTheme(const ThemeData& theme)
{
    panel_->SetBackgroundColour(theme.sidebarBackground);
    panel_->Refresh();
}
