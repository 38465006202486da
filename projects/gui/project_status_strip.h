// The thin strip under a window's top bar: which project the open chat is attached to, the
// "[ Project ▾ ]" and "[ Skills ▾ ]" menu labels and the eject button of the local model, over a
// one-pixel separator. It knows nothing of projects or menus: it shows a State and reports clicks
// and the keys that open a menu.
#pragma once

#include <wx/colour.h>
#include <wx/control.h>

#include <functional>

#include "app/base/gui/bound_handlers.h"
#include "app/base/themes.h"
#include "projects/project_strip_text.h"

class wxButton;
class wxKeyEvent;
class wxMouseEvent;
class wxPanel;
class wxStaticText;
class wxWindow;

// A menu label of the strip: its text, drawn in its foreground colour, that opens its menu on a
// click and, being a Tab stop, on Enter, Space or Down; a ring round it shows the keyboard focus.
class StripMenuLabel : public wxControl {
public:
    // Opening (a click, or Enter, Space or Down) is sent as a button event from the label.
    explicit StripMenuLabel(wxWindow* parent);

    void SetLabel(const wxString& label) override;
    bool AcceptsFocus() const override { return IsShown() && IsEnabled(); }
    bool AcceptsFocusFromKeyboard() const override { return AcceptsFocus(); }

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint();
    void OnKeyDown(wxKeyEvent& event);
    void Open();
};

class ProjectStatusStrip {
public:
    struct Callbacks {
        std::function<void(wxWindow* anchor)> onProjectMenu;
        std::function<void(wxWindow* anchor)> onSkillsMenu;
        std::function<void()> onEjectModel;
    };
    using State = ProjectStripState;

    ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, Callbacks callbacks);
    ProjectStatusStrip(const ProjectStatusStrip&) = delete;
    ProjectStatusStrip& operator=(const ProjectStatusStrip&) = delete;

    void Refresh(const State& state);
    void SetEjectVisible(bool visible);
    void ApplyTheme(const ThemeData& theme);

    wxPanel* GetPanel() const { return root_; }
    wxPanel* Content() const { return content_; }
    wxStaticText* Summary() const { return summary_; }
    StripMenuLabel* ProjectLabel() const { return projectLabel_; }
    StripMenuLabel* SkillsLabel() const { return skillsLabel_; }
    wxButton* EjectButton() const { return eject_; }
    const wxColour& LabelColour() const { return labelColour_; }
    const wxColour& HoverColour() const { return hoverColour_; }
    // How many times the eject button's visibility changed the layout (tests).
    int ejectLayouts = 0;

private:
    void TakeColours(const ThemeData& theme);
    void BuildContent();
    void RelayoutCurrentState();
    // Gives the summary its whole text where the row has room for it after the menus and the
    // eject button, else the room there is.
    void FitSummary();
    void OpenProjectMenu();
    void OpenSkillsMenu();
    void BindHover(StripMenuLabel* label);

    Callbacks callbacks_;
    ThemeData theme_;
    State state_;
    wxPanel* root_ = nullptr;
    wxPanel* content_ = nullptr;
    wxStaticText* summary_ = nullptr;
    int summaryWidth_ = 0;  // of its whole text
    StripMenuLabel* projectLabel_ = nullptr;
    StripMenuLabel* skillsLabel_ = nullptr;
    wxButton* eject_ = nullptr;
    wxPanel* separator_ = nullptr;
    wxColour backgroundColour_;
    wxColour summaryColour_;
    wxColour labelColour_;
    wxColour hoverColour_;
    wxColour separatorColour_;
    // The strip's windows belong to its parent and may outlive it; declared last, so unbound first.
    VtBoundHandlers bound_;
};

// The minimum width of a menu label whose text measures `textWidth` pixels.
int ProjectStripLabelMinWidth(int textWidth, int floor);
