// The project picker dialog.
#include "projects/gui/project_attach_dialog.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/no_focus_panel.h"
#include "app/base/gui/os_services.h"

namespace {

// A theme colour by its position among the 28, counted from 1.
wxColour Colour(const ThemeData& theme, size_t position)
{
    // Positions start at 1, so 0 would wrap round and index outside the roles. The role found is a
    // pointer to member, applied to the given theme.
    return theme.*(ThemeData::ColourRoles()[position - 1]);
}

const char kEmptyText[] =
    "No projects yet.\n\nA project is a folder of Workflows, Documents, and context that any chat can attach to and "
    "build on over time.\n\nClick New... to create your first one.";

// The width the dialog's texts wrap to.
constexpr int kTextWrap = 420;

}  // namespace

ProjectAttachDialog::ProjectAttachDialog(wxWindow* parent, const ThemeData& theme, std::vector<ProjectInfo> projects,
                                         CreateOperation create, DeleteOperation remove)
    : wxDialog(parent, wxID_ANY, "Attach / Manage Project", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      theme_(theme),
      projects_(std::move(projects)),
      create_(std::move(create)),
      delete_(std::move(remove))
{
    VtKeepKeyboardFocus(this);
    BuildUi();
}

ProjectAttachDialog::~ProjectAttachDialog() = default;

wxButton* ProjectAttachDialog::MakeFlatButton(wxWindow* parent, wxWindowID id, const wxString& label, int height)
{
    // A width of -1 leaves the width to the toolkit; the height is fixed by the caller.
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxSize(-1, height), wxBORDER_NONE);
    wxFont font = button->GetFont();
    font.SetPointSize(13);
    font.SetNumericWeight(600);
    button->SetFont(font);
    button->SetBackgroundColour(Colour(theme_, 6));
    button->SetForegroundColour(Colour(theme_, 9));
    return button;
}

wxButton* ProjectAttachDialog::MakeAccentButton(wxWindow* parent, wxWindowID id, const wxString& label, int height)
{
    wxButton* button = MakeFlatButton(parent, id, label, height);
    button->SetBackgroundColour(Colour(theme_, 10));
    button->SetForegroundColour(Colour(theme_, 11));
    return button;
}

void ProjectAttachDialog::BuildUi()
{
    SetBackgroundColour(Colour(theme_, 6));
    wxFont font = GetFont();
    font.SetPointSize(15);
    SetFont(font);
    auto* box = new wxBoxSizer(wxVERTICAL);
    // Wrapped as unwrapped they would make the window wider than a small screen, and held to the
    // size of their text in their own font: the toolkit measures a label before it has that font.
    const auto wrap = [](wxStaticText* text) {
        // Wrap puts line breaks into the label itself, which is why the multi-line extent of the
        // label is measured afterwards.
        text->Wrap(kTextWrap);
        wxClientDC dc(text);
        dc.SetFont(text->GetFont());
        text->SetMinSize(dc.GetMultiLineTextExtent(text->GetLabel()));
    };

    auto* heading = new wxStaticText(this, wxID_ANY, "Select a project for the current chat, or create a new one:");
    heading->SetForegroundColour(Colour(theme_, 8));
    wrap(heading);
    box->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    auto* hint = new wxStaticText(this, wxID_ANY,
                                  "An attached project shares its Workflows, Documents, and context with this chat.");
    hint->SetForegroundColour(Colour(theme_, 9));
    wxFont small = hint->GetFont();
    small.SetPointSize(13);
    hint->SetFont(small);
    // Must follow SetFont, since both the wrapping and the measured size depend on the final font.
    wrap(hint);
    box->Add(hint, 0, wxALL, 12);

    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(320, 140), 0, nullptr, wxLB_SINGLE);
    VtSetAccessibleName(list_, "Projects", VtAccessibleRole::kList);
    list_->SetBackgroundColour(Colour(theme_, 4));
    list_->SetForegroundColour(Colour(theme_, 8));
    box->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    emptyText_ = new wxStaticText(this, wxID_ANY, kEmptyText);
    emptyText_->SetForegroundColour(Colour(theme_, 9));
    wrap(emptyText_);
    // The note and the list have the same stretch in the sizer. ReloadProjectList shows one and
    // hides the other, and the visible one takes the room.
    box->Add(emptyText_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    auto* separator = new VtNoFocusPanel(this, wxSize(-1, 1));  // no Tab stop
    separator->SetBackgroundColour(Colour(theme_, 14));
    box->Add(separator, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    newButton_ = MakeAccentButton(this, kProjectAttachNewId, "New...", 32);
    newButton_->SetMinSize(wxSize(96, 32));
    row->Add(newButton_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    selectButton_ = MakeAccentButton(this, wxID_OK, "Select", 32);
    selectButton_->SetMinSize(wxSize(96, 32));
    selectButton_->SetDefault();
    row->Add(selectButton_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    // The OK and Cancel ids have no handlers here; wxDialog's own handling of these two closes the
    // dialog.
    row->Add(MakeFlatButton(this, wxID_CANCEL, "Cancel", 32), 0, wxALIGN_CENTER_VERTICAL);
    box->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizer(box);

    // The character hook reaches the dialog before the focused control sees the key, so Delete
    // works wherever the focus is.
    Bind(wxEVT_CHAR_HOOK, &ProjectAttachDialog::OnKey, this);
    list_->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& event) {
        const wxPoint screen = event.GetPosition();
        // A menu opened from the keyboard reports wxDefaultPosition, which is passed on
        // unconverted as the sign to use the current selection. Mouse positions come in screen
        // coordinates.
        ShowContextMenuAt(screen == wxDefaultPosition ? wxDefaultPosition : list_->ScreenToClient(screen));
    });
    list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        // Goes by the button's state, so a double click can accept nothing that Select would not.
        if (selectButton_->IsEnabled())
            EndModal(wxID_OK);
    });
    list_->Bind(wxEVT_MOTION, &ProjectAttachDialog::OnMotion, this);
    // The menu commands are handled on the dialog, where the event sent by ShowContextMenuAt also
    // arrives.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DeleteSelected(); }, kProjectAttachDeleteId);
    Bind(wxEVT_MENU,
         [this](wxCommandEvent&) {
             ProjectInfo project;
             if (GetSelectedProject(project) && !project.root_path.empty())
                 VtLaunchPathInOS(this, project.root_path, wxString(), wxString());
         },
         kProjectAttachOpenFolderId);
    newButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CreateNew(); });
    // Needs both the list and the note to exist, and has to come before UpdateButtons, which reads
    // the selection it sets.
    ReloadProjectList();
    UpdateButtons();
    // Sized for the list or the note, whichever shows, and no smaller than its least size before it
    // is centred: grown after, it would stand off to the right.
    Fit();
    SetMinSize(wxSize(460, 320));
    wxSize size = GetSize();
    // Raises each dimension separately: a fitted 500 by 300 becomes 500 by 320.
    size.IncTo(GetMinSize());
    SetSize(size);
    CentreOnParent();
}

int ProjectAttachDialog::SelectedIndex() const
{
    // List rows and `projects_` are matched by index, so a selection beyond the vector counts as
    // none. Callers can index with any result that is not negative.
    const int selection = list_ ? list_->GetSelection() : wxNOT_FOUND;
    return selection >= 0 && static_cast<size_t>(selection) < projects_.size() ? selection : -1;
}

bool ProjectAttachDialog::GetSelectedProject(ProjectInfo& project) const
{
    const int index = SelectedIndex();
    if (index < 0)
        return false;
    project = projects_[static_cast<size_t>(index)];
    return true;
}

void ProjectAttachDialog::SelectProject(const ProjectInfo& wanted)
{
    for (size_t i = 0; i < projects_.size(); ++i) {
        const ProjectInfo& p = projects_[i];
        // Either the id or the folder is enough, but an empty value never matches; otherwise two
        // projects without an id would be taken for the same one. With no match the selection
        // stays as it was.
        if ((!wanted.id.empty() && p.id == wanted.id) || (!wanted.root_path.empty() && p.root_path == wanted.root_path)) {
            list_->SetSelection(static_cast<int>(i));
            return;
        }
    }
}

void ProjectAttachDialog::ReloadProjectList()
{
    list_->Clear();
    // Appended in vector order to an unsorted list, which keeps row numbers and `projects_`
    // indexes equal.
    for (const ProjectInfo& p : projects_)
        list_->Append(wxString::FromUTF8(p.name));
    if (!projects_.empty())
        list_->SetSelection(0);
    list_->Show(!projects_.empty());
    emptyText_->Show(projects_.empty());
    // Showing and hiding does not move anything by itself; the sizer has to share out the room
    // again.
    Layout();
    // The same row may now stand for another project, so the remembered row and its tooltip are
    // both dropped.
    hoverIndex_ = -1;
    list_->UnsetToolTip();
}

void ProjectAttachDialog::UpdateButtons()
{
    selectButton_->Enable(SelectedIndex() >= 0);
    newButton_->Enable(static_cast<bool>(create_));
}

void ProjectAttachDialog::CreateNew()
{
    if (!create_)
        return;
    ProjectInfo created;
    // False leaves the list and the selection untouched.
    if (!create_(this, created))
        return;
    // The list is read anew, so the new project's row is wherever ListProjects puts it and not
    // necessarily last.
    projects_ = ProjectManager::ListProjects();
    ReloadProjectList();
    // Comes after the reload, which selects the first row.
    SelectProject(created);
    UpdateButtons();
}

void ProjectAttachDialog::DeleteSelected()
{
    const int index = SelectedIndex();
    if (index < 0)
        return;
    // A copy, so the callback's argument does not depend on `projects_`, which is replaced below.
    const ProjectInfo chosen = projects_[static_cast<size_t>(index)];
    if (delete_)
        delete_(chosen);
    // The callback reports no outcome, so the list is read again in either case. If nothing was
    // deleted, the same row is selected again.
    projects_ = ProjectManager::ListProjects();
    ReloadProjectList();
    if (!projects_.empty())
        list_->SetSelection(std::min(index, static_cast<int>(projects_.size()) - 1));
    UpdateButtons();
}

void ProjectAttachDialog::OnKey(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_DELETE && SelectedIndex() >= 0) {
        // The key is not skipped afterwards, so the focused control does not act on it too. With
        // nothing selected it goes on as usual.
        DeleteSelected();
        return;
    }
    event.Skip();
}

void ProjectAttachDialog::ShowContextMenuAt(const wxPoint& listPoint)
{
    if (projects_.empty())
        return;
    // With a mouse position the row under the pointer is selected first, so the menu acts on the
    // row that was clicked. A click below the last row opens no menu.
    if (listPoint != wxDefaultPosition) {
        const int hit = list_->HitTest(listPoint);
        if (hit == wxNOT_FOUND)
            return;
        list_->SetSelection(hit);
        UpdateButtons();
    }
    if (SelectedIndex() < 0)
        return;
    wxMenu menu;
    menu.Append(kProjectAttachOpenFolderId, "Open Folder in File Manager");
    menu.AppendSeparator();
    // The text behind the tab is displayed as the shortcut; the key itself is handled in OnKey.
    menu.Append(kProjectAttachDeleteId, "Delete project\tDel");
    const int chosen = VtPopupMenu(list_, menu, listPoint == wxDefaultPosition ? wxPoint(0, 0) : listPoint);
    if (chosen == kProjectAttachDeleteId) {
        DeleteSelected();
    } else if (chosen == kProjectAttachOpenFolderId) {
        // Sends the command through the handler bound in BuildUi, so opening the folder has a
        // single implementation.
        wxCommandEvent open(wxEVT_MENU, kProjectAttachOpenFolderId);
        ProcessWindowEvent(open);
    }
}

void ProjectAttachDialog::HoverAt(const wxPoint& listPoint)
{
    const int hit = list_->HitTest(listPoint);
    // Mouse moves come in quick succession; the tooltip is touched only when the row changes.
    // Empty space gives wxNOT_FOUND, which is -1, the value a reload also leaves here.
    if (hit == hoverIndex_)
        return;
    hoverIndex_ = hit;
    if (hit >= 0 && static_cast<size_t>(hit) < projects_.size() && !projects_[static_cast<size_t>(hit)].root_path.empty())
        list_->SetToolTip(wxString::FromUTF8(projects_[static_cast<size_t>(hit)].root_path));
    else
        list_->UnsetToolTip();
}

void ProjectAttachDialog::OnMotion(wxMouseEvent& event)
{
    HoverAt(event.GetPosition());
    // Skipped so that the list still does its own mouse handling.
    event.Skip();
}
