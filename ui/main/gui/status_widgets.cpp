// The composer's clip panel and its text control.
#include "ui/main/gui/status_widgets.h"

VtFollowClip::VtFollowClip(wxWindow* parent) : wxPanel(parent, wxID_ANY) {}

wxSize VtFollowClip::GetMinSize() const
{
    if (!child)
        return wxSize(40, wxDefaultCoord);
    const int h = child->GetMinSize().GetHeight();
    return wxSize(40, h > 0 ? h : child->GetBestSize().GetHeight());
}

wxSize VtFollowClip::DoGetBestSize() const
{
    return GetMinSize();
}

ChatInputCtrl::ChatInputCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style, wxDefaultValidator, "text")
{
    Bind(wxEVT_KEY_DOWN, &ChatInputCtrl::OnKeyDown, this);
}

ChatInputCtrl::~ChatInputCtrl() = default;

void ChatInputCtrl::OnKeyDown(wxKeyEvent& event)
{
    const bool pasteKey = event.GetKeyCode() == 'V' && event.GetModifiers() == wxMOD_CONTROL;
    if (!pasteKey || bypassPasteHooks || !IsEnabled() || !IsEditable()) {
        event.Skip();
        return;
    }
    if (imagePasteHook && imagePasteHook())
        return;
    if (largeTextPasteHook && largeTextPasteHook())
        return;
    event.Skip();
}
