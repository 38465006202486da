// Builders of a main window's two control strips: the top bar and the composer. Each creates its
// widgets under a parent, appends the strip to the caller's vertical sizer and hands the widgets
// back; the window binds their events later.
#pragma once

#include <wx/sizer.h>
#include <wx/wrapsizer.h>

#include "app/base/themes.h"

class wxButton;
class wxPanel;
class wxStaticText;
class wxWindow;
class StatusDot;
class ModelPillLabel;
class VtFollowClip;
class ChatInputCtrl;

struct TopBarWidgets {
    wxPanel* panel = nullptr;
    wxStaticText* title = nullptr;
    wxPanel* modelPill = nullptr;
    wxStaticText* openBracket = nullptr;
    ModelPillLabel* modelLabel = nullptr;
    wxStaticText* closeBracket = nullptr;
    StatusDot* statusDot = nullptr;
    wxStaticText* protocolChip = nullptr;
    wxStaticText* thinkingLabel = nullptr;
    wxStaticText* contextLabel = nullptr;
    wxButton* sidebarButton = nullptr;
    wxButton* newChatButton = nullptr;
    wxButton* settingsButton = nullptr;
    wxButton* aboutButton = nullptr;
    wxPanel* separator = nullptr;
};

struct InputAreaWidgets {
    wxPanel* panel = nullptr;
    wxPanel* resizeGrip = nullptr;
    ChatInputCtrl* input = nullptr;
    wxButton* sendButton = nullptr;
    wxButton* stopButton = nullptr;
    wxButton* attachButton = nullptr;
    wxBoxSizer* rowSizer = nullptr;
    VtFollowClip* inputClip = nullptr;
    wxBoxSizer* inputSizer = nullptr;
    wxPanel* inputFrame = nullptr;
    wxPanel* chipsPanel = nullptr;
    wxWrapSizer* chipsSizer = nullptr;
};

namespace UIBuilder {

TopBarWidgets BuildTopBar(wxWindow* parent, wxBoxSizer* parentSizer, const ThemeData& theme);
InputAreaWidgets BuildInputArea(wxWindow* parent, wxBoxSizer* parentSizer, const ThemeData& theme);

}  // namespace UIBuilder
