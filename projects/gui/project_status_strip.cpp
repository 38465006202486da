// The project strip's panels, texts, hover colours and clicks.
#include "projects/gui/project_status_strip.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/icons.h"
#include "app/base/gui/no_focus_panel.h"

namespace {

// Shows a strip with the project summary, two menu labels and an eject button, and passes clicks
// on to the callbacks. Refresh stores a State and lays the strip out again: texts and minimum
// widths are set first, then FitSummary gives the summary what the other items leave, then the
// sizers run. The menu labels draw themselves and turn mouse and key input into one button event,
// which the strip binds to its menus. Theme colours are picked by position into fields, so
// TakeColours must run before widgets are coloured from them.
wxColour StripColour(const ThemeData& theme, size_t position)
{
    return theme.*(ThemeData::ColourRoles()[position - 1]);
}

wxFont StripFont()
{
    return wxFont(wxFontInfo(15).Family(wxFONTFAMILY_TELETYPE).FaceName("DejaVu Sans Mono"));
}

// Room between a menu label's text and its edges, where the focus ring is drawn.
constexpr int kLabelPadX = 3;
constexpr int kLabelPadY = 2;

}  // namespace

// Created in two steps so that the paint background style is set before the window exists;
// wxAutoBufferedPaintDC in OnPaint relies on that style. Left and right release both open the
// menu, and a focus change repaints to add or remove the ring.
StripMenuLabel::StripMenuLabel(wxWindow* parent)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
    Bind(wxEVT_KEY_DOWN, &StripMenuLabel::OnKeyDown, this);
    const auto click = [this](wxMouseEvent&) { Open(); };
    Bind(wxEVT_LEFT_UP, click);
    Bind(wxEVT_RIGHT_UP, click);
    VtRepaintOnFocusChange(this);
}

// An unchanged text returns early, which spares a repaint. A new one drops the cached best size,
// or the sizer could go on using the old width.
void StripMenuLabel::SetLabel(const wxString& label)
{
    if (label == GetLabel())
        return;
    wxControl::SetLabel(label);
    InvalidateBestSize();
    Refresh();
}

// An empty label is measured as M, so that it keeps the height of a text line. A text of 40 by 18
// gives 46 by 22 with the padding on both sides.
wxSize StripMenuLabel::DoGetBestSize() const
{
    const wxSize text = GetTextExtent(GetLabel().empty() ? wxString("M") : GetLabel());
    return wxSize(text.x + 2 * kLabelPadX, text.y + 2 * kLabelPadY);
}

void StripMenuLabel::OnPaint()
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    const wxSize text = dc.GetTextExtent(GetLabel());
    dc.DrawText(GetLabel(), kLabelPadX, (size.y - text.y) / 2);
    if (HasFocus()) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(GetForegroundColour(), 1));
        // The ring follows the text, not the whole control, which can be wider because of its
        // minimum width. A 60 pixel text in a 108 pixel label gets a ring 66 pixels wide.
        dc.DrawRectangle(0, 0, std::min(size.x, text.x + 2 * kLabelPadX), size.y);
    }
}

void StripMenuLabel::OnKeyDown(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Shift counts as a modifier too, so Shift+Enter does not open the menu. Other keys are
    // skipped so that Tab navigation and shortcuts can still handle them.
    const bool plain = !event.HasAnyModifiers();
    const bool opens = key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE || key == WXK_NUMPAD_SPACE ||
                       key == WXK_DOWN || key == WXK_NUMPAD_DOWN;
    if (plain && opens)
        Open();
    else
        event.Skip();
}

// Mouse and keyboard meet here in a button event, whose handler runs before the call returns.
void StripMenuLabel::Open()
{
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

// The floor applies to the text alone and the 12 pixels come on top: a 50 pixel text with floor 96
// gives 108, a 120 pixel text gives 132.
int ProjectStripLabelMinWidth(int textWidth, int floor)
{
    return std::max(textWidth, floor) + 12;
}

ProjectStatusStrip::ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, Callbacks callbacks)
    : callbacks_(std::move(callbacks)), theme_(theme)
{
    // Colours come first because BuildContent reads them, and the relayout comes last because it
    // needs the widgets.
    TakeColours(theme);
    root_ = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    root_->SetBackgroundColour(backgroundColour_);
    BuildContent();
    VtIcons::ApplyFlatButton(eject_, VtIcons::Eject, theme_, backgroundColour_);
    RelayoutCurrentState();
}

void ProjectStatusStrip::TakeColours(const ThemeData& theme)
{
    // Positions count from 1, so 2 reads ColourRoles()[1], and 0 is not a valid position.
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
    // The menu labels are as tall as the summary with room for their focus ring.
    auto makeMenuLabel = [&](void (ProjectStatusStrip::*open)(), const char* name) {
        auto* label = new StripMenuLabel(content_);
        VtSetAccessibleName(label, name, VtAccessibleRole::kButton);
        bound_.Bind(label, wxEVT_BUTTON, [this, open](wxCommandEvent&) { (this->*open)(); });
        label->SetFont(font);
        label->SetForegroundColour(labelColour_);
        label->SetCursor(wxCursor(wxCURSOR_HAND));
        return label;
    };
    projectLabel_ = makeMenuLabel(&ProjectStatusStrip::OpenProjectMenu, "Project");
    projectLabel_->SetMinSize(wxSize(56, -1));
    // The border is 4 here, as the label adds 2 of its own padding; together they match the 6
    // around the summary.
    row->Add(projectLabel_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6 - kLabelPadY);
    skillsLabel_ = makeMenuLabel(&ProjectStatusStrip::OpenSkillsMenu, "Skills");
    skillsLabel_->SetMinSize(wxSize(110, -1));
    row->Add(skillsLabel_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    row->AddStretchSpacer(1);
    eject_ = new wxButton(content_, wxID_ANY, "Eject model", wxDefaultPosition, wxSize(40, 26),
                          wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator, "Eject model");
    eject_->SetToolTip("Eject model (free VRAM)");
    VtSetAccessibleName(eject_, "Eject model", VtAccessibleRole::kButton);  // an icon, no text
    eject_->SetCursor(wxCursor(wxCURSOR_HAND));
    // Hidden until SetEjectVisible shows it; a hidden item takes no room in the row.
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

    BindHover(projectLabel_);
    BindHover(skillsLabel_);
    // Mouse events do not travel up to parent windows, so the handler is bound on each of the
    // three. The menu is still given the project label as its anchor.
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

void ProjectStatusStrip::OpenProjectMenu()
{
    if (callbacks_.onProjectMenu)
        callbacks_.onProjectMenu(projectLabel_);
}

void ProjectStatusStrip::OpenSkillsMenu()
{
    // Without a skills callback the project menu is opened instead, with the skills label as its
    // anchor.
    if (callbacks_.onSkillsMenu)
        callbacks_.onSkillsMenu(skillsLabel_);
    else if (callbacks_.onProjectMenu)
        callbacks_.onProjectMenu(skillsLabel_);
}

void ProjectStatusStrip::BindHover(StripMenuLabel* label)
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
    // The full text width is kept apart from the width in use, so that FitSummary can widen the
    // summary again when room returns.
    summaryWidth_ = summary_->GetTextExtent(summary).x + 2;
    summary_->Show(state_.has_project);
    const struct {
        StripMenuLabel* label;
        const char* text;
        int floor;
    } labels[] = {{projectLabel_, kProjectMenuLabel, 96}, {skillsLabel_, kSkillsMenuLabel, 98}};
    // These minimum widths replace the first ones from BuildContent. The colour is reset too, so a
    // label under the pointer loses its hover colour until the pointer enters again.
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

// Gives the summary its full width or what the other shown items leave, whichever is smaller, and
// at least 0. With 400 pixels of content and 260 taken by the rest, 140 are left: a summary of 200
// gets 140, one of 90 keeps 90. The width takes effect at the next layout, so this has to run
// before it.
void ProjectStatusStrip::FitSummary()
{
    if (!summary_ || !content_->GetSizer())
        return;
    int others = 0;
    // Spacers are counted too: they have no window, so the comparison with summary_ does not leave
    // them out.
    for (const wxSizerItem* item : content_->GetSizer()->GetChildren())
        if (item->IsShown() && item->GetWindow() != summary_)
            others += item->GetMinSizeWithBorder().x;
    const int room = std::max(0, content_->GetClientSize().x - others);
    summary_->SetMinSize(wxSize(std::min(summaryWidth_, room), summary_->GetCharHeight()));
}

// Colours alone change, so no layout is needed. The menu labels take their background from the
// parent when they paint, so only their text colour is set here.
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
