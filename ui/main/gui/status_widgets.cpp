// The composer's clip panel and its text control.
#include "ui/main/gui/status_widgets.h"

#include "app/base/gui/text_view_layout.h"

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
    // Edits the user makes (typing, pasting, dropping) come as text events; a new width lays out
    // every line again once the toolkit has applied it.
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        VtLayOutLinesAroundCaret(this);
        // Emptied by the program while another control has the focus (after the text changed).
        CallAfter([this] { ShowPlaceholderWhenIdle(); });
        event.Skip();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        CallAfter([this] { VtLayOutLinesAroundCaret(this); });
        event.Skip();
    });
}

ChatInputCtrl::~ChatInputCtrl() = default;

bool ChatInputCtrl::ShowsPlaceholder() const
{
    // The length test first: the value is read only when the text could be the placeholder.
    const wxString hint = GetHint();
    return !hint.empty() && wxTextCtrl::GetLastPosition() == static_cast<wxTextPos>(hint.length()) &&
           GetValue().empty();
}

void ChatInputCtrl::ChangeValue(const wxString& value)
{
    wxTextCtrl::ChangeValue(value);
    ShowPlaceholderWhenIdle();
}

void ChatInputCtrl::SetTextColour(const wxColour& colour)
{
    // The placeholder goes first (giving back the colour it kept), so it comes back keeping the new one.
    const bool placeholder = ShowsPlaceholder();
    if (placeholder)
        wxTextCtrl::ChangeValue(wxString());
    SetForegroundColour(colour);
    if (placeholder)
        ShowPlaceholderWhenIdle();
}

void ChatInputCtrl::SetPlaceholderColour(const wxColour& colour)
{
    placeholderColour_ = colour;
    if (ShowsPlaceholder())
        wxTextCtrl::SetForegroundColour(colour);
}

bool ChatInputCtrl::SetForegroundColour(const wxColour& colour)
{
    // Each time the toolkit shows the placeholder it gives the box its fixed light grey (and gives
    // back the colour it had when the placeholder goes): the box's own is used instead.
    if (placeholderColour_.IsOk() && colour == *wxLIGHT_GREY)
        return wxTextCtrl::SetForegroundColour(placeholderColour_);
    return wxTextCtrl::SetForegroundColour(colour);
}

void ChatInputCtrl::ShowPlaceholderWhenIdle()
{
    // Setting the hint again shows it unless the box has the focus or holds text.
    if (!GetHint().empty() && !HasFocus() && !ShowsPlaceholder() && wxTextCtrl::GetLastPosition() == 0)
        SetHint(GetHint());
}

wxTextPos ChatInputCtrl::GetLastPosition() const
{
    return ShowsPlaceholder() ? 0 : wxTextCtrl::GetLastPosition();
}

bool ChatInputCtrl::IsEmpty() const
{
    return ShowsPlaceholder() || wxTextCtrl::IsEmpty();
}

long ChatInputCtrl::GetInsertionPoint() const
{
    return ShowsPlaceholder() ? 0 : wxTextCtrl::GetInsertionPoint();
}

int ChatInputCtrl::GetNumberOfLines() const
{
    return ShowsPlaceholder() ? 1 : wxTextCtrl::GetNumberOfLines();
}

int ChatInputCtrl::GetLineLength(long lineNo) const
{
    if (ShowsPlaceholder())
        return lineNo == 0 ? 0 : -1;
    return wxTextCtrl::GetLineLength(lineNo);
}

wxString ChatInputCtrl::GetLineText(long lineNo) const
{
    return ShowsPlaceholder() ? wxString() : wxTextCtrl::GetLineText(lineNo);
}

wxString ChatInputCtrl::GetRange(long from, long to) const
{
    return ShowsPlaceholder() ? wxString() : wxTextCtrl::GetRange(from, to);
}

void ChatInputCtrl::WriteText(const wxString& text)
{
    wxTextCtrl::WriteText(text);
    VtLayOutLinesAroundCaret(this);
}

void ChatInputCtrl::SetInsertionPoint(long pos)
{
    wxTextCtrl::SetInsertionPoint(pos);
    VtLayOutLinesAroundCaret(this);
}

bool ChatInputCtrl::PositionToXY(long pos, long* x, long* y) const
{
    if (!ShowsPlaceholder())
        return wxTextCtrl::PositionToXY(pos, x, y);
    if (pos != 0)
        return false;
    if (x)
        *x = 0;
    if (y)
        *y = 0;
    return true;
}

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
