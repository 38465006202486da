// A titled section whose body opens and closes under a header: a drawn arrow (pointing
// right while closed, down while open) and the title. Drawn by the program rather than left to
// the toolkit's expander, which lays its child out at a negative size while it animates.
#pragma once

#include <wx/panel.h>

#include <functional>

class DisclosureHeader;

class DisclosureSection : public wxPanel {
public:
    DisclosureSection(wxWindow* parent, const wxString& title);

    // The body: give it the section's controls and a sizer.
    wxPanel* GetPane() const { return m_pane; }
    // The header: a click, Space or Return on it opens or closes the body.
    wxWindow* GetHeader() const;

    bool IsExpanded() const { return m_expanded; }
    // Opens or closes the body without telling the owner (as loading a record does).
    void Expand(bool expand = true);
    void Collapse() { Expand(false); }
    // What the header's click does: the body opens or closes, then the owner is told.
    void Toggle();
    // Called after each toggle by the user, once the section has laid itself out.
    void OnToggled(std::function<void()> changed) { m_changed = std::move(changed); }

    // The header's title.
    void SetLabel(const wxString& title) override;
    wxString GetLabel() const override;

    // The header takes both colours, the body the background.
    bool SetForegroundColour(const wxColour& colour) override;
    bool SetBackgroundColour(const wxColour& colour) override;

private:
    DisclosureHeader* m_header = nullptr;
    wxPanel* m_pane = nullptr;
    bool m_expanded = false;
    std::function<void()> m_changed;
};
