// The project strip's panels, texts, hover colours and clicks.
#include "projects/gui/project_status_strip.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/base/gui/icons.h"
#include "app/base/gui/no_focus_panel.h"

namespace {

wxColour StripColour(const ThemeData& theme, size_t position)
{
    return theme.*(ThemeData::ColourRoles()[position - 1]);
}

wxFont StripFont()
{
    return wxFont(wxFontInfo(15).Family(wxFONTFAMILY_TELETYPE).FaceName("DejaVu Sans Mono"));
}

}  // namespace

int ProjectStripLabelMinWidth(int textWidth, int floor)
{
    return std::max(textWidth, floor) + 12;
}

ProjectStatusStrip::ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, Callbacks callbacks)
    : callbacks_(std::move(callbacks)), theme_(theme)
{
    TakeColours(theme);
    root_ = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    root_->SetBackgroundColour(backgroundColour_);
    BuildContent();
    VtIcons::ApplyFlatButton(eject_, VtIcons::Eject, theme_, backgroundColour_);
    RelayoutCurrentState();
}

void ProjectStatusStrip::TakeColours(const ThemeData& theme)
{
    backgroundColour_ = StripColour(theme, 2);
    summaryColour_ = StripColour(theme, 8);
    labelColour_ = StripColour(theme, 9);
    hoverColour_ = theme.id == "dark" ? StripColour(theme, 21) : StripColour(theme, 10);
    separatorColour_ = StripColour(theme, 14);
}

void ProjectStatusStrip::BuildContent()
{
    auto* vertical = new wxBoxSizer(wxVERTICAL);
    content_ = new wxPanel(root_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    content_->SetBackgroundColour(backgroundColour_);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const wxFont font = StripFont();
    auto makeLabel = [&](const wxColour& colour, long style = 0) {
        auto* label = new wxStaticText(content_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                       wxBORDER_NONE | style);
        label->SetFont(font);
        label->SetForegroundColour(colour);
        return label;
    };
    row->AddSpacer(6);
    // The summary shortens (its tooltip keeps it whole) before the menus lose a character. Its
    // width is set by FitSummary: shared out by the row with the free room after the menus, it
    // was cut with room to spare.
    summary_ = makeLabel(summaryColour_, wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    row->Add(summary_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    row->AddSpacer(4);
    projectLabel_ = makeLabel(labelColour_);
    projectLabel_->SetCursor(wxCursor(wxCURSOR_HAND));
    projectLabel_->SetMinSize(wxSize(56, -1));
    row->Add(projectLabel_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    skillsLabel_ = makeLabel(labelColour_);
    skillsLabel_->SetCursor(wxCursor(wxCURSOR_HAND));
    skillsLabel_->SetMinSize(wxSize(110, -1));
    row->Add(skillsLabel_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    row->AddStretchSpacer(1);
    eject_ = new wxButton(content_, wxID_ANY, "Eject model", wxDefaultPosition, wxSize(40, 26),
                          wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator, "Eject model");
    eject_->SetToolTip("Eject model (free VRAM)");
    eject_->SetCursor(wxCursor(wxCURSOR_HAND));
    eject_->Hide();
    row->Add(eject_, 0, wxALIGN_CENTER_VERTICAL);
    row->AddSpacer(6);
    content_->SetSizer(row);
    bound_.Bind(content_, wxEVT_SIZE, [this](wxSizeEvent& event) {
        FitSummary();
        event.Skip();  // the row is laid out after
    });
    vertical->Add(content_, 0, wxEXPAND);
    separator_ = new VtNoFocusPanel(root_, wxSize(-1, 1));
    separator_->SetBackgroundColour(separatorColour_);
    vertical->Add(separator_, 0, wxEXPAND);
    root_->SetSizer(vertical);

    BindProjectActionEvents(projectLabel_);
    BindSkillActionEvents(skillsLabel_);
    BindHover(projectLabel_);
    BindHover(skillsLabel_);
    for (wxWindow* background : {static_cast<wxWindow*>(root_), static_cast<wxWindow*>(content_),
                                 static_cast<wxWindow*>(summary_)}) {
        bound_.Bind(background, wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
            if (callbacks_.onProjectMenu)
                callbacks_.onProjectMenu(projectLabel_);
        });
    }
    bound_.Bind(eject_, wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (callbacks_.onEjectModel)
            callbacks_.onEjectModel();
    });
}

void ProjectStatusStrip::BindProjectActionEvents(wxWindow* window)
{
    auto handler = [this, window](wxMouseEvent&) {
        if (callbacks_.onProjectMenu)
            callbacks_.onProjectMenu(window);
    };
    bound_.Bind(window, wxEVT_LEFT_UP, handler);
    bound_.Bind(window, wxEVT_RIGHT_UP, handler);
}

void ProjectStatusStrip::BindSkillActionEvents(wxWindow* window)
{
    auto handler = [this, window](wxMouseEvent&) {
        if (callbacks_.onSkillsMenu)
            callbacks_.onSkillsMenu(window);
        else if (callbacks_.onProjectMenu)
            callbacks_.onProjectMenu(window);
    };
    bound_.Bind(window, wxEVT_LEFT_UP, handler);
    bound_.Bind(window, wxEVT_RIGHT_UP, handler);
}

void ProjectStatusStrip::BindHover(wxStaticText* label)
{
    bound_.Bind(label, wxEVT_ENTER_WINDOW, [this, label](wxMouseEvent& event) {
        label->SetForegroundColour(hoverColour_);
        label->Refresh();
        event.Skip();
    });
    bound_.Bind(label, wxEVT_LEAVE_WINDOW, [this, label](wxMouseEvent& event) {
        label->SetForegroundColour(labelColour_);
        label->Refresh();
        event.Skip();
    });
}

void ProjectStatusStrip::Refresh(const State& state)
{
    state_ = state;
    RelayoutCurrentState();
}

void ProjectStatusStrip::RelayoutCurrentState()
{
    if (!summary_ || !projectLabel_ || !skillsLabel_)
        return;
    const wxString summary = wxString::FromUTF8(ProjectStripSummaryText(state_));
    summary_->SetLabel(summary);
    summary_->SetToolTip(summary);
    summaryWidth_ = summary_->GetTextExtent(summary).x + 2;
    summary_->Show(state_.has_project);
    const struct {
        wxStaticText* label;
        const char* text;
        int floor;
    } labels[] = {{projectLabel_, kProjectMenuLabel, 96}, {skillsLabel_, kSkillsMenuLabel, 98}};
    for (const auto& l : labels) {
        const wxString text = wxString::FromUTF8(l.text);
        l.label->SetLabel(text);
        l.label->SetForegroundColour(labelColour_);
        l.label->Show();
        const int width = l.label->GetTextExtent(text).GetWidth();
        l.label->SetMinSize(wxSize(ProjectStripLabelMinWidth(width, l.floor), -1));
        l.label->InvalidateBestSize();
    }
    summary_->InvalidateBestSize();
    FitSummary();
    content_->Layout();
    root_->Layout();
    if (root_->GetParent())
        root_->GetParent()->Layout();
    root_->Refresh(true);
}

void ProjectStatusStrip::SetEjectVisible(bool visible)
{
    if (!eject_ || eject_->IsShown() == visible)
        return;
    eject_->Show(visible);
    ++ejectLayouts;
    FitSummary();
    content_->Layout();
    root_->Refresh(true);
}

void ProjectStatusStrip::FitSummary()
{
    if (!summary_ || !content_->GetSizer())
        return;
    int others = 0;
    for (const wxSizerItem* item : content_->GetSizer()->GetChildren())
        if (item->IsShown() && item->GetWindow() != summary_)
            others += item->GetMinSizeWithBorder().x;
    const int room = std::max(0, content_->GetClientSize().x - others);
    summary_->SetMinSize(wxSize(std::min(summaryWidth_, room), summary_->GetCharHeight()));
}

void ProjectStatusStrip::ApplyTheme(const ThemeData& theme)
{
    theme_ = theme;
    TakeColours(theme);
    root_->SetBackgroundColour(backgroundColour_);
    content_->SetBackgroundColour(backgroundColour_);
    separator_->SetBackgroundColour(separatorColour_);
    summary_->SetForegroundColour(summaryColour_);
    projectLabel_->SetForegroundColour(labelColour_);
    skillsLabel_->SetForegroundColour(labelColour_);
    VtIcons::ApplyFlatButton(eject_, VtIcons::Eject, theme_, backgroundColour_);
    root_->Refresh(true);
}
