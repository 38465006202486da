// The "Attach / Manage Project" picker: the user's projects by name, to select one for the open
// chat, create a new one, delete one or open its folder. Creating and deleting go through the two
// operations the caller hands in; after each the list is read again from the store.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <vector>

#include "app/base/themes.h"
#include "projects/project_manager.h"

class wxButton;
class wxKeyEvent;
class wxListBox;
class wxMouseEvent;
class wxStaticText;

enum ProjectAttachDialogId : int {
    kProjectAttachNewId = 10099,
    kProjectAttachDeleteId = 10100,
    kProjectAttachOpenFolderId = 10102,
};

class ProjectAttachDialog : public wxDialog {
public:
    using CreateOperation = std::function<bool(wxWindow* parent, ProjectInfo& created)>;
    using DeleteOperation = std::function<void(const ProjectInfo& project)>;

    ProjectAttachDialog(wxWindow* parent, const ThemeData& theme, std::vector<ProjectInfo> projects,
                        CreateOperation create, DeleteOperation remove);
    ~ProjectAttachDialog() override;

    bool GetSelectedProject(ProjectInfo& project) const;
    int SelectedIndex() const;
    void SelectProject(const ProjectInfo& project);

    wxListBox* List() const { return list_; }
    wxStaticText* EmptyText() const { return emptyText_; }
    wxButton* SelectButton() const { return selectButton_; }
    wxButton* NewButton() const { return newButton_; }

    // Opens the list's context menu at a point of the list (the popup goes through the menu hook).
    void ShowContextMenuAt(const wxPoint& listPoint);
    // The hover step of a mouse motion at a point of the list.
    void HoverAt(const wxPoint& listPoint);
    void DeleteSelected();
    void CreateNew();

private:
    void BuildUi();
    void ReloadProjectList();
    void UpdateButtons();
    void OnKey(wxKeyEvent& event);
    void OnMotion(wxMouseEvent& event);
    wxButton* MakeFlatButton(wxWindow* parent, wxWindowID id, const wxString& label, int height);
    wxButton* MakeAccentButton(wxWindow* parent, wxWindowID id, const wxString& label, int height);

    ThemeData theme_;
    std::vector<ProjectInfo> projects_;
    CreateOperation create_;
    DeleteOperation delete_;
    wxListBox* list_ = nullptr;
    wxStaticText* emptyText_ = nullptr;
    wxButton* selectButton_ = nullptr;
    wxButton* newButton_ = nullptr;
    int hoverIndex_ = -1;
};
