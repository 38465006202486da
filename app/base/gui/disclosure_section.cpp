// The disclosure section: its header is painted here (arrow, title on as many lines as the column
// needs, focus mark) and takes the mouse and the keyboard; the body is a plain panel shown or
// hidden under it.
#include "app/base/gui/disclosure_section.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/renderer.h>
#include <wx/sizer.h>

#include <algorithm>
#include <vector>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"

namespace {
constexpr int kArrowGap = 6;  // between the arrow and the title
constexpr int kPadding = 4;   // above and below the title, and around the focus mark
}  // namespace

// The clickable strip of the section. The title lives in the control's own label, the open state
// in the section; the only layout state kept here is the line count last seen, which the size
// handler compares to find out when the height has to change.
class DisclosureHeader : public wxControl {
public:
    DisclosureHeader(DisclosureSection* section, const wxString& title)
        : wxControl(section, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_section(section)
    {
        // wxAutoBufferedPaintDC in OnPaint needs this style; the background is then left to
        // OnPaint, which clears the whole area itself.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        wxControl::SetLabel(title);
        SetToolTip(title);
        // Comes after the label is set, because Announce reads the name from GetLabel; false
        // matches the section's initial state.
        Announce(false);
        SetCursor(wxCursor(wxCURSOR_HAND));
        Bind(wxEVT_PAINT, &DisclosureHeader::OnPaint, this);
        // The event is not skipped, so the default click handling does not run and the focus has
        // to be set by hand.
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
        VtRepaintOnFocusChange(this);
        // A title too long for the column goes on as many lines as it needs: the section asks
        // its column again for the height that takes.
        Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            const size_t lines = Lines().size();
            // This also ends the chain: the layout below may resize the header and send another
            // size event, which stops here once the line count is unchanged.
            if (lines == m_lineCount)
                return;
            m_lineCount = lines;
            InvalidateBestSize();
            // Deferred so that the column is laid out after the current size event and not from
            // inside it.
            CallAfter([this] {
                // Best sizes are cached at each level, so those of all ancestors up to and
                // including the top-level window are dropped before the layout asks for them.
                for (wxWindow* w = GetParent(); w; w = w->GetParent()) {
                    w->InvalidateBestSize();
                    if (w->IsTopLevel())
                        break;
                }
                if (wxWindow* column = m_section->GetParent())
                    column->Layout();
                Refresh();
            });
        });
    }

    bool AcceptsFocus() const override { return IsShown() && IsEnabled(); }
    // Read to assistive technology as a button of the title that says whether its body is open.
    void Announce(bool expanded)
    {
        VtSetAccessibleName(this, GetLabel(), VtAccessibleRole::kButton);
        VtSetAccessibleDescription(this, expanded ? "Expanded" : "Collapsed");
    }
    void SetLabel(const wxString& title) override
    {
        if (title == GetLabel())
            return;
        wxControl::SetLabel(title);
        Announce(m_section->IsExpanded());
        SetToolTip(title);  // whole where a narrow column shortens it
        InvalidateBestSize();
        Refresh();
    }

protected:
    // The width is that of the title on one line, while the height counts the wrapped lines at the
    // present width: three lines of 16 px give 3 * 16 + 2 * 4 = 56.
    wxSize DoGetBestClientSize() const override
    {
        wxClientDC dc(const_cast<DisclosureHeader*>(this));
        dc.SetFont(GetFont());
        const wxSize text = dc.GetTextExtent(GetLabel().empty() ? wxString("M") : GetLabel());
        const int lines = static_cast<int>(Lines().size());
        return wxSize(ArrowSize(text.y) + kArrowGap + text.x + 2 * kPadding, lines * text.y + 2 * kPadding);
    }

private:
    // Half the text height, but at least 6 px: 16 gives 8, 10 gives 6.
    static int ArrowSize(int textHeight) { return std::max(6, textHeight / 2); }

    // The title in lines that fit the header's width, broken at spaces (one line before the
    // header has a width).
    std::vector<wxString> Lines() const
    {
        const wxString title = GetLabel();
        wxClientDC dc(const_cast<DisclosureHeader*>(this));
        dc.SetFont(GetFont());
        const int textHeight = dc.GetTextExtent("M").y;
        // With a client width of 200 and a text height of 16, 200 - (4 + 8 + 6) - 4 leaves 178 px
        // for the text. OnPaint starts the text at the same offset, so the two must change
        // together.
        const int room = GetClientSize().x - (kPadding + ArrowSize(textHeight) + kArrowGap) - kPadding;
        if (room <= 0 || dc.GetTextExtent(title).x <= room)
            return {title};
        std::vector<wxString> lines(1);
        // The '\0' turns off wxSplit's escape character, so a backslash in a title stays as it is.
        for (const wxString& word : wxSplit(title, ' ', '\0')) {
            const wxString longer = lines.back().empty() ? word : lines.back() + " " + word;
            // A word wider than the room still gets a line to itself and is not broken; OnPaint
            // shortens it with an ellipsis.
            if (!lines.back().empty() && dc.GetTextExtent(longer).x > room)
                lines.push_back(word);
            else
                lines.back() = longer;
        }
        return lines;
    }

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
        // For a size of 8, cx is 8 and h is 4: the open arrow spans x 4 to 12, the closed one x 6
        // to 11, so both turn about the same centre.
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
        const std::vector<wxString> lines = Lines();
        const int height = static_cast<int>(lines.size()) * text.y;
        // Centres the block of lines; when the header is still too low for them, it starts at the
        // top so that the first line stays visible.
        const int y = std::max(0, (client.y - height) / 2);
        int widest = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const wxString shown = wxControl::Ellipsize(lines[i], dc, wxELLIPSIZE_END, std::max(0, client.x - x - kPadding));
            dc.DrawText(shown, x, y + static_cast<int>(i) * text.y);
            widest = std::max(widest, dc.GetTextExtent(shown).x);
        }
        if (HasFocus() && client.x > 0 && client.y > 0) {
            // The mark starts 2 px left of the text and its width is capped so that it ends at the
            // client's right edge at the latest.
            const wxRect mark(x - 2, y - 1, std::min(widest + 4, std::max(0, client.x - x + 2)), height + 2);
            if (mark.width > 0)
                wxRendererNative::Get().DrawFocusRect(this, dc, mark);
        }
    }

    DisclosureSection* m_section;
    // Starts at 1, as Lines() gives one line while the header has no width.
    size_t m_lineCount = 1;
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

// Lays out only the inside of the section. The parent is not laid out here, so the new height
// takes effect when the parent's own layout next runs.
void DisclosureSection::Expand(bool expand)
{
    if (expand == m_expanded)
        return;
    m_expanded = expand;
    m_pane->Show(expand);
    m_header->Announce(expand);
    InvalidateBestSize();
    Layout();
    m_header->Refresh();
}

void DisclosureSection::Toggle()
{
    // The state changes first, so the callback already reads the new IsExpanded().
    Expand(!m_expanded);
    if (m_changed)
        m_changed();
}

void DisclosureSection::SetLabel(const wxString& title)
{
    // The title is stored only in the header, where GetLabel reads it back; the panel's own label
    // stays untouched.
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
