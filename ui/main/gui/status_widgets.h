// Small widgets of the composer: the clip panel around its text control, and the text control
// with its paste hooks.
#pragma once

#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>

// A panel whose minimum size follows its one child's height and is only 40 wide, so the
// composer can shrink horizontally while its height follows the text control.
class VtFollowClip : public wxPanel {
public:
    explicit VtFollowClip(wxWindow* parent);

    wxSize GetMinSize() const override;

    wxWindow* child = nullptr;

protected:
    wxSize DoGetBestSize() const override;
};

// The composer's multi-line text control. Ctrl+V (no other modifier) asks the image hook, then
// the large-text hook; a hook that answers true has consumed the paste.
class ChatInputCtrl : public wxTextCtrl {
public:
    ChatInputCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                  long style);
    ~ChatInputCtrl() override;

    std::function<bool()> imagePasteHook;
    std::function<bool()> largeTextPasteHook;
    bool bypassPasteHooks = false;

private:
    void OnKeyDown(wxKeyEvent& event);
};
