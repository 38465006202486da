// The disclosure section: its header is painted here (arrow, title, focus mark) and takes the
// mouse and the keyboard; the body is a plain panel shown or hidden under it.
#include "app/base/gui/disclosure_section.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/renderer.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {
constexpr int kArrowGap = 6;  // between the arrow and the title
constexpr int kPadding = 4;   // above and below the title, and around the focus mark
}  // namespace

class DisclosureHeader : public wxControl {
public:
    DisclosureHeader(DisclosureSection* section, const wxString& title)
        : wxControl(section, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_section(section)
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        wxControl::SetLabel(title);
        SetToolTip(title);
        SetCursor(wxCursor(wxCURSOR_HAND));
        Bind(wxEVT_PAINT, &DisclosureHeader::OnPaint, this);
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
            SetFocus();
            m_section->Toggle();
        });
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            const int key = event.GetKeyCode();
            if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER)
                m_section->Toggle();
            else
                event.Skip();
        });
        Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
            Refresh();
            event.Skip();
        });
        Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
            Refresh();
            event.Skip();
        });
    }

    bool AcceptsFocus() const override { return IsShown() && IsEnabled(); }
    void SetLabel(const wxString& title) override
    {
        if (title == GetLabel())
            return;
        wxControl::SetLabel(title);
        SetToolTip(title);  // whole where a narrow column shortens it
        InvalidateBestSize();
        Refresh();
    }

protected:
    wxSize DoGetBestClientSize() const override
    {
        wxClientDC dc(const_cast<DisclosureHeader*>(this));
        dc.SetFont(GetFont());
        const wxSize text = dc.GetTextExtent(GetLabel().empty() ? wxString("M") : GetLabel());
        return wxSize(ArrowSize(text.y) + kArrowGap + text.x + 2 * kPadding, text.y + 2 * kPadding);
    }

private:
    static int ArrowSize(int textHeight) { return std::max(6, textHeight / 2); }

    void OnPaint(wxPaintEvent&)
    {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        dc.SetFont(GetFont());
        const wxString title = GetLabel();
        const wxSize text = dc.GetTextExtent(title.empty() ? wxString("M") : title);
        const wxSize client = GetClientSize();
        const int size = ArrowSize(text.y);
        const int cx = kPadding + size / 2;
        const int cy = client.y / 2;
        const int h = size / 2;
        wxPoint arrow[3];
        if (m_section->IsExpanded()) {
            arrow[0] = wxPoint(cx - h, cy - h / 2);
            arrow[1] = wxPoint(cx + h, cy - h / 2);
            arrow[2] = wxPoint(cx, cy + h / 2 + 1);
        } else {
            arrow[0] = wxPoint(cx - h / 2, cy - h);
            arrow[1] = wxPoint(cx + h / 2 + 1, cy);
            arrow[2] = wxPoint(cx - h / 2, cy + h);
        }
        const wxColour fg = GetForegroundColour();
        dc.SetPen(wxPen(fg));
        dc.SetBrush(wxBrush(fg));
        dc.DrawPolygon(3, arrow);
        dc.SetTextForeground(fg);
        const int x = kPadding + size + kArrowGap;
        const int y = std::max(0, (client.y - text.y) / 2);
        dc.DrawText(wxControl::Ellipsize(title, dc, wxELLIPSIZE_END, std::max(0, client.x - x - kPadding)), x, y);
        if (HasFocus() && client.x > 0 && client.y > 0) {
            const wxRect mark(x - 2, y - 1, std::min(text.x + 4, std::max(0, client.x - x + 2)), text.y + 2);
            if (mark.width > 0)
                wxRendererNative::Get().DrawFocusRect(this, dc, mark);
        }
    }

    DisclosureSection* m_section;
};

DisclosureSection::DisclosureSection(wxWindow* parent, const wxString& title) : wxPanel(parent, wxID_ANY)
{
    m_header = new DisclosureHeader(this, title);
    // It shortens its title to the width it gets: the title never widens the column it sits in.
    m_header->SetMinSize(wxSize(m_header->GetCharWidth() * 8, -1));
    m_pane = new wxPanel(this, wxID_ANY);
    m_pane->Hide();
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_header, 0, wxEXPAND);
    column->Add(m_pane, 0, wxEXPAND);
    SetSizer(column);
}

wxWindow* DisclosureSection::GetHeader() const
{
    return m_header;
}

void DisclosureSection::Expand(bool expand)
{
    if (expand == m_expanded)
        return;
    m_expanded = expand;
    m_pane->Show(expand);
    InvalidateBestSize();
    Layout();
    m_header->Refresh();
}

void DisclosureSection::Toggle()
{
    Expand(!m_expanded);
    if (m_changed)
        m_changed();
}

void DisclosureSection::SetLabel(const wxString& title)
{
    m_header->SetLabel(title);
    InvalidateBestSize();
}

wxString DisclosureSection::GetLabel() const
{
    return m_header->GetLabel();
}

bool DisclosureSection::SetForegroundColour(const wxColour& colour)
{
    m_header->SetForegroundColour(colour);
    m_header->Refresh();
    return wxPanel::SetForegroundColour(colour);
}

bool DisclosureSection::SetBackgroundColour(const wxColour& colour)
{
    m_header->SetBackgroundColour(colour);
    m_pane->SetBackgroundColour(colour);
    m_header->Refresh();
    return wxPanel::SetBackgroundColour(colour);
}
