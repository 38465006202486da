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
// GTK's multi-line control holds its placeholder as text while it is empty and unfocused: the
// length, position and line queries answer for the empty box the user sees. The toolkit puts the
// placeholder back only when the box loses the focus, and keeps the text colour it had then for
// when it goes: the box puts it back too when it is emptied without the focus, and a text colour
// given while it shows (SetTextColour) is the one the user's text gets.
class ChatInputCtrl : public wxTextCtrl {
public:
    ChatInputCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                  long style);
    ~ChatInputCtrl() override;

    wxTextPos GetLastPosition() const override;
    bool IsEmpty() const override;
    long GetInsertionPoint() const override;
    int GetNumberOfLines() const override;
    int GetLineLength(long lineNo) const override;
    wxString GetLineText(long lineNo) const override;
    wxString GetRange(long from, long to) const override;
    bool PositionToXY(long pos, long* x, long* y) const override;
    // Each edit and each move of the caret lays out the lines around the caret at once (see
    // text_view_layout.h), so a long text stays quick to draw wherever its caret is.
    void WriteText(const wxString& text) override;
    void SetInsertionPoint(long pos) override;
    // Whether the box shows its placeholder in place of text.
    bool ShowsPlaceholder() const;
    void ChangeValue(const wxString& value) override;
    // The colour of the user's text, also while the placeholder shows.
    void SetTextColour(const wxColour& colour);
    // The colour the placeholder is drawn in, in place of the toolkit's fixed light grey.
    void SetPlaceholderColour(const wxColour& colour);
    bool SetForegroundColour(const wxColour& colour) override;

    std::function<bool()> imagePasteHook;
    std::function<bool()> largeTextPasteHook;
    bool bypassPasteHooks = false;

private:
    void OnKeyDown(wxKeyEvent& event);
    // Shows the placeholder when the box is empty and another control has the focus.
    void ShowPlaceholderWhenIdle();

    wxColour placeholderColour_;
};
