// The model manager window: layout, the model list, eject, delete, the folder, and closing.
#include "models/gui/model_manager_dialog.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "inference/chat_request_control.h"
#include "models/link_texts.h"
#include "models/model_events.h"
#include "server/server_manager.h"

namespace {

// Lists the model files found on disk and lets the user unload the loaded one, delete others, open
// their folder or add one from a link. RefreshModelList fills the list and rowPaths_ together, so
// a row number leads to its path in selection, deletion and tooltips. It also rewrites the status
// line, which is why an action sets its own message only after refreshing. loadedModelPath_
// decides which row is marked, whether Eject is enabled and which file may not be deleted. Both
// ways of closing ask first while a link download runs, and the destructor cancels what is left.
enum ManagerRole {
    kManagerControl = 3,
    kManagerSurface = 5,
    kManagerText = 7,
    kManagerMuted = 8,
    kManagerAccent = 9,
    kManagerOnAccent = 10,
};

enum Ids {
    kDeleteMenuId = 6199,
    kRefreshId = 6201,
    kOpenFolderId = 6203,
    kEjectId = 6207,
};

constexpr int kEdge = 18;  // the room around the content and the button bar

// Starts from the window's own font and changes only size, weight and slant, so the typeface stays
// that of the dialog.
wxFont SmallFont(const wxWindow* window, bool italic = false, int weight = wxFONTWEIGHT_NORMAL)
{
    wxFont font = window->GetFont();
    font.SetPointSize(13);
    font.SetNumericWeight(weight);
    if (italic)
        font.SetStyle(wxFONTSTYLE_ITALIC);
    return font;
}

}  // namespace

ModelManagerDialog::ModelManagerDialog(wxWindow* parent, const ThemeData* theme, std::string loadedModelPath,
                                       std::string configuredModelPath, EjectFunction eject)
    : wxDialog(parent, wxID_ANY, "Manage Models", wxDefaultPosition, wxSize(660, 580),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      alive_(vantorell_ui_event_post::MakeAliveFlag()),
      probes_(this, alive_),
      theme_(theme),
      darkTheme_(ThemeManager::GetDarkTheme()),
      loadedModelPath_(std::move(loadedModelPath)),
      configuredModelPath_(std::move(configuredModelPath)),
      eject_(std::move(eject))
{
    VtKeepKeyboardFocus(this);
    wxFont font = GetFont();
    // Set on the dialog before CreateControls, so that the controls made there can inherit it.
    font.SetPointSize(15);
    font.SetNumericWeight(400);
    SetFont(font);
    // Makes Escape act as the Close button, so it goes through OnClose and its question about a
    // running download.
    SetEscapeId(wxID_CLOSE);

    CreateControls();
    RefreshModelList();

    Bind(wxEVT_CLOSE_WINDOW, &ModelManagerDialog::OnCloseWindow, this);
    Bind(wxEVT_DOWNLOAD_PROGRESS, &ModelManagerDialog::OnDownloadProgress, this);
    Bind(wxEVT_DOWNLOAD_COMPLETE, &ModelManagerDialog::OnDownloadComplete, this);
    Bind(wxEVT_DOWNLOAD_ERROR, &ModelManagerDialog::OnDownloadError, this);
    Bind(wxEVT_BUTTON, &ModelManagerDialog::OnRefreshClicked, this, kRefreshId);
    Bind(wxEVT_BUTTON, &ModelManagerDialog::OnEjectClicked, this, kEjectId);
    Bind(wxEVT_BUTTON, &ModelManagerDialog::OnOpenFolderClicked, this, kOpenFolderId);
    Bind(wxEVT_BUTTON, &ModelManagerDialog::OnClose, this, wxID_CLOSE);
    // On a small screen the window takes what there is; the list gives up its height first.
    wxWindow* top = parent ? wxGetTopLevelParent(parent) : nullptr;
    // The parent's window decides which display counts, as the dialog itself has not been placed
    // yet. If no display is found, the first one is used.
    const int display = wxDisplay::GetFromWindow(top ? top : this);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    if (!area.IsEmpty())
        SetSize(std::min(GetSize().x, area.width), std::min(GetSize().y, area.height));
    Centre(wxBOTH);
}

ModelManagerDialog::~ModelManagerDialog()
{
    // No worker event reaches the dialog from here on, and a running download stops.
    vantorell_ui_event_post::ClearAliveFlag(alive_);
    if (cancelFlag_)
        cancelFlag_->Cancel();
}

wxColour ModelManagerDialog::Colour(int role) const
{
    const ThemeData& theme = theme_ ? *theme_ : darkTheme_;
    return theme.*ThemeData::ColourRoles()[static_cast<size_t>(role)];
}

void ModelManagerDialog::CreateControls()
{
    using vt_dialog_look::Family;
    const ThemeData& theme = theme_ ? *theme_ : darkTheme_;
    auto* outer = new wxBoxSizer(wxVERTICAL);

    content_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    content_->SetBackgroundColour(Colour(kManagerSurface));
    auto* column = new wxBoxSizer(wxVERTICAL);

    // A long path loses its middle rather than its end.
    folderLine_ = new wxStaticText(content_, wxID_ANY, wxString::FromUTF8("Models folder: " + ServerManager::GetModelsDir()),
                                   wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
    folderLine_->SetFont(SmallFont(folderLine_));
    folderLine_->SetMinSize(wxSize(40, -1));
    folderLine_->SetToolTip(folderLine_->GetLabel());  // the whole folder where it is shortened
    column->Add(folderLine_, 0, wxEXPAND | wxBOTTOM, 12);

    // The list's frame shows where the keyboard focus is, as in the other lists of the program.
    wxPanel* listFrame = vt_dialog_look::MakeListFrame(content_, theme);
    list_ = new wxListCtrl(listFrame, wxID_ANY, wxDefaultPosition, wxSize(-1, 260),
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE);
    list_->SetMinSize(wxSize(-1, 80));
    VtSetAccessibleName(list_, "Models", VtAccessibleRole::kTable);
    list_->AppendColumn("Model", wxLIST_FORMAT_LEFT, 380);
    list_->AppendColumn("Size", wxLIST_FORMAT_RIGHT, 100);
    auto* framed = new wxBoxSizer(wxVERTICAL);
    // The margin of 2 keeps the edge of listFrame uncovered; without it the list would hide the
    // focus mark.
    framed->Add(list_, 1, wxEXPAND | wxALL, 2);
    listFrame->SetSizer(framed);
    vt_dialog_look::MarkListFocus(list_, listFrame, theme);
    column->Add(listFrame, 1, wxEXPAND | wxBOTTOM, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    refreshButton_ = vt_dialog_look::MakeAccentButton(content_, kRefreshId, "Refresh", theme, Family::ModelManager);
    buttons->Add(refreshButton_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, eject_ ? 8 : 14);
    if (eject_) {
        ejectButton_ = vt_dialog_look::MakeAccentButton(content_, kEjectId, "Eject", theme, Family::ModelManager);
        buttons->Add(ejectButton_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 14);
    }
    buttons->AddStretchSpacer();
    openFolderButton_ =
        vt_dialog_look::MakeAccentButton(content_, kOpenFolderId, "Open folder", theme, Family::ModelManager);
    buttons->Add(openFolderButton_, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(buttons, 0, wxEXPAND | wxBOTTOM, 8);
    // No Control-click here: the context menu opens on right-click or the menu key. The hint has
    // a line of its own: beside the buttons it ran into "Open folder".
    hint_ = new wxStaticText(content_, wxID_ANY, "Press Delete or right-click to delete");
    hint_->SetFont(SmallFont(hint_, true));
    column->Add(hint_, 0, wxBOTTOM, 6);

    statusText_ = new wxStaticText(content_, wxID_ANY, "");
    statusText_->SetFont(SmallFont(statusText_));
    // The small minimum width lets the sizer make this text narrower than its label, so a long
    // status does not dictate the width of the content.
    statusText_->SetMinSize(wxSize(40, -1));
    column->Add(statusText_, 0, wxEXPAND | wxBOTTOM, 4);

    auto* linkTitle = new wxStaticText(content_, wxID_ANY, "Add a model from a link");
    linkTitle->SetFont(SmallFont(linkTitle, false, 600));
    column->Add(linkTitle, 0, wxTOP | wxBOTTOM, 6);
    column->Add(CreateLinkSection(content_), 0, wxEXPAND);
    content_->SetSizer(column);
    outer->Add(content_, 1, wxEXPAND | wxALL, kEdge);

    auto* bar = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    bar->SetBackgroundColour(Colour(kManagerSurface));
    auto* barSizer = new wxBoxSizer(wxHORIZONTAL);
    barSizer->AddStretchSpacer();
    closeButton_ = vt_dialog_look::MakeFlatButton(bar, wxID_CLOSE, "Close", theme, Family::ModelManager);
    barSizer->Add(closeButton_, 0, wxALIGN_CENTER_VERTICAL);
    bar->SetSizer(barSizer);
    outer->Add(bar, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kEdge);
    SetSizer(outer);

    // Runs after the whole layout, because ApplyTheme uses the controls' pointers without checking
    // them.
    ApplyTheme();

    Bind(wxEVT_CHAR_HOOK, &ModelManagerDialog::OnCharHook, this);
    list_->Bind(wxEVT_CONTEXT_MENU, &ModelManagerDialog::OnContextMenu, this);
    list_->Bind(wxEVT_SIZE, &ModelManagerDialog::OnListSize, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Put off until the size event has been handled, because WrapStatus lays out the content
        // again. The width it remembers turns repeated calls at the same size into no-ops.
        CallAfter([this] { WrapStatus(); });
    });
    list_->Bind(wxEVT_MOTION, &ModelManagerDialog::OnListMotion, this);
    for (wxWindow* part : list_->GetChildren())  // the header and the body of the list
        part->Bind(wxEVT_MOTION, &ModelManagerDialog::OnListMotion, this);
    Bind(wxEVT_MENU, &ModelManagerDialog::OnDeleteClicked, this, kDeleteMenuId);
}

void ModelManagerDialog::ApplyTheme()
{
    if (theme_) {
        SetBackgroundColour(Colour(kManagerSurface));
        // The recursive pass gives the controls the general colours, so the accent, muted and
        // field colours have to be set after it or they would be overwritten.
        vt_dialog_look::ApplyDialogThemeRecursive(this, Colour(kManagerText), Colour(kManagerControl), Colour(kManagerText));
    }
    // The Eject button is left out: it may not exist, and its colours depend on whether a model is
    // loaded. UpdateEjectButton sets them.
    for (wxButton* accent : {refreshButton_, openFolderButton_, urlButton_}) {
        accent->SetBackgroundColour(Colour(kManagerAccent));
        accent->SetForegroundColour(Colour(kManagerOnAccent));
    }
    closeButton_->SetBackgroundColour(Colour(kManagerSurface));
    closeButton_->SetForegroundColour(Colour(kManagerMuted));
    for (wxWindow* muted : std::initializer_list<wxWindow*>{folderLine_, statusText_, hint_, urlNote_})
        muted->SetForegroundColour(Colour(kManagerMuted));
    for (wxWindow* field : std::initializer_list<wxWindow*>{list_, urlField_}) {
        field->SetBackgroundColour(Colour(kManagerControl));
        field->SetForegroundColour(Colour(kManagerText));
    }
    vt_dialog_look::SetHeaderColour(list_, Colour(kManagerText));
    if (theme_)
        Refresh();
}

std::string ModelManagerDialog::FormatSize(uint64_t bytes) { return model_links::FormatSize(bytes); }

std::string ModelManagerDialog::RowName(const std::string& path) const
{
    // The name the model pill shows: a model in a folder of its own is named by its folder.
    return ServerManager::ModelDisplayName(path);
}

// Scans the disk anew and rebuilds list and rowPaths_ in step: each path is appended right after
// its row, so both have the same index. The selection is lost and the status line is replaced.
void ModelManagerDialog::RefreshModelList()
{
    list_->DeleteAllItems();
    rowPaths_.clear();
    const std::vector<std::string> paths = ServerManager::ScanModelPaths();
    list_->Freeze();
    for (const auto& path : paths) {
        std::string name = RowName(path);
        if (IsLoadedModelPath(path))
            name += "   \u25CF loaded";
        const long row = list_->InsertItem(list_->GetItemCount(), wxString::FromUTF8(name));
        struct stat st {};
        // A file that cannot be read by stat, for example one removed since the scan, still gets
        // its row, with "?" as its size.
        const bool sized = ::stat(path.c_str(), &st) == 0;
        list_->SetItem(row, 1, sized ? wxString::FromUTF8(FormatSize(static_cast<uint64_t>(st.st_size))) : "?");
        rowPaths_.push_back(path);
    }
    list_->Thaw();
    // The folder is asked for a problem only when the scan found nothing; without a problem the
    // status then reads "0 models found".
    const std::string problem = paths.empty() ? ServerManager::ModelsFolderProblem() : std::string();
    wxString status = problem.empty() ? wxString::Format("%zu model%s found", paths.size(), paths.size() == 1 ? "" : "s")
                                      : wxString::FromUTF8(problem);
    if (!loadedModelPath_.empty())
        status += wxString::FromUTF8(" \u00B7 " + ServerManager::ModelDisplayName(loadedModelPath_) + " is loaded in memory");
    SetStatus(status);
    UpdateEjectButton();
    // Neither a row nor the -1 for no row, so the next mouse motion sets the tooltip even if the
    // pointer has not left the row number it was on.
    hoveredRow_ = -2;
    list_->UnsetToolTip();
    FitNameColumn();
}

void ModelManagerDialog::FitNameColumn()
{
    if (!list_ || list_->GetColumnCount() < 2)
        return;
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list_);
    // The name column gets what the size column and a scroll bar leave: 620 - 15 - 100 gives 505.
    // The bar's width is taken off whether or not it is showing. At a client width of 250 the
    // result would be 135, so the minimum of 160 applies.
    const int width = list_->GetClientSize().x - scrollBar - list_->GetColumnWidth(1);
    list_->SetColumnWidth(0, std::max(160, width));
}

void ModelManagerDialog::SetStatus(const wxString& text)
{
    statusLine_ = text;
    // WrapStatus uses widths of at least 200, so 0 never matches and the new text is always laid
    // out.
    statusWrapWidth_ = 0;
    WrapStatus();
}

void ModelManagerDialog::WrapStatus()
{
    // A status naming a long model reads whole over several lines rather than running off the
    // window's edge.
    const int width = std::max(200, GetClientSize().x - 2 * kEdge);  // the content's width, laid out or not
    if (width == statusWrapWidth_)
        return;
    statusWrapWidth_ = width;
    // Wrap writes its line breaks into the label, so each pass starts again from the unbroken
    // statusLine_. Wrapping the label as it stands would keep the old breaks when the window gets
    // wider.
    statusText_->SetLabelText(statusLine_);
    statusText_->Wrap(width);
    statusText_->InvalidateBestSize();
    content_->Layout();
    statusText_->Refresh();
}

void ModelManagerDialog::OnListSize(wxSizeEvent& event)
{
    event.Skip();
    CallAfter([this] { FitNameColumn(); });
}

// An empty path on either side means no match, so with nothing loaded no row is marked or
// protected from deletion.
bool ModelManagerDialog::IsLoadedModelPath(const std::string& path) const
{
    return !path.empty() && !loadedModelPath_.empty() && path_safety::SameModelPath(path, loadedModelPath_);
}

bool ModelManagerDialog::IsConfiguredModelPath(const std::string& path) const
{
    return !path.empty() && !configuredModelPath_.empty() && path_safety::SameModelPath(path, configuredModelPath_);
}

// Searches the rows of the last refresh, so a file added since then is not found and the result is
// false. The first match is selected, focused and scrolled into view, ready for the Delete key
// once the list has the focus.
bool ModelManagerDialog::SelectModelPath(const std::string& path)
{
    for (size_t row = 0; row < rowPaths_.size(); ++row) {
        if (!path_safety::SameModelPath(rowPaths_[row], path))
            continue;
        const long item = static_cast<long>(row);
        list_->SetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        list_->EnsureVisible(item);
        return true;
    }
    return false;
}

void ModelManagerDialog::UpdateEjectButton()
{
    if (!ejectButton_)
        return;
    const bool loaded = !loadedModelPath_.empty();
    ejectButton_->Enable(loaded);
    ejectButton_->SetBackgroundColour(Colour(loaded ? kManagerAccent : kManagerControl));
    ejectButton_->SetForegroundColour(Colour(loaded ? kManagerOnAccent : kManagerMuted));
    ejectButton_->SetToolTip(loaded ? "Unload the model from memory. It reloads on your next message."
                                    : "No local model is loaded.");
    ejectButton_->Refresh();
}

void ModelManagerDialog::OnRefreshClicked(wxCommandEvent&) { RefreshModelList(); }

void ModelManagerDialog::OnEjectClicked(wxCommandEvent&)
{
    if (!eject_ || loadedModelPath_.empty())
        return;
    std::string error;
    // On failure loadedModelPath_ stays as it was, so the row keeps its mark and the file remains
    // barred from deletion.
    if (!eject_(error)) {
        SetStatus(wxString::FromUTF8(error));
        return;
    }
    // Cleared before the refresh, which reads it for the row mark, the status line and the Eject
    // button. The message follows the refresh, which would otherwise overwrite it.
    loadedModelPath_.clear();
    RefreshModelList();
    SetStatus("Model unloaded. Memory freed. It reloads on your next message.");
}

void ModelManagerDialog::OnOpenFolderClicked(wxCommandEvent&)
{
    ServerManager::EnsureDataDirs();
    VtLaunchPathInOS(this, ServerManager::GetModelsDir(), "models folder");
}

void ModelManagerDialog::OnDeleteClicked(wxCommandEvent&) { DeleteSelected(); }

// Shared by the Delete key and the context menu, and works on the selected row. The loaded model
// is refused before any question is asked; the configured one may go, but the question is told
// about it.
void ModelManagerDialog::DeleteSelected()
{
    const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) {
        SetStatus("Select a model to delete");
        return;
    }
    if (static_cast<size_t>(row) >= rowPaths_.size())
        return;
    // A copy, because RefreshModelList clears rowPaths_ while the name is still needed for the
    // final message.
    const std::string path = rowPaths_[static_cast<size_t>(row)];
    const std::string name = RowName(path);
    if (IsLoadedModelPath(path)) {
        VtShowMessageBox("This model is currently loaded by llama-server.\n\nEject it or switch to another model "
                         "before deleting it.",
                         "Model In Use", wxOK | wxICON_INFORMATION, this);
        SetStatus(wxString::FromUTF8("Cannot delete loaded model: " + name));
        return;
    }
    const std::string question = model_links::DeleteQuestion(name, path, IsConfiguredModelPath(path));
    if (VtMacConfirm(wxString::FromUTF8(question), "Confirm Delete", "Delete", wxICON_WARNING | wxNO_DEFAULT, this,
                     "Cancel") != wxYES)
        return;
    // Removes the file at once, without the Trash, so the confirmation above is the last chance to
    // keep it. On failure the list is left as it was.
    if (::unlink(path.c_str()) != 0) {
        SetStatus(wxString::FromUTF8("Failed to delete: " + name + " - file may be in use by llama-server"));
        return;
    }
    RefreshModelList();
    SetStatus(wxString::FromUTF8("Deleted: " + name));
}

void ModelManagerDialog::OnCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // The hook sees keys before the focused control does, so the list must have the focus:
    // Backspace in the link field has to edit the text there and not delete a model. Other keys
    // are passed on by Skip.
    if ((key == WXK_DELETE || key == WXK_BACK) && ListHasFocus() && list_->GetItemCount() > 0 &&
        list_->GetSelectedItemCount() > 0) {
        DeleteSelected();
        return;
    }
    event.Skip();
}

long ModelManagerDialog::RowAtScreen(const wxPoint& screen) const
{
    // Item rectangles are in the list's own coordinates (below its header), so the row is found
    // from them rather than from the hit test of the inner body window.
    const wxPoint at = list_->ScreenToClient(screen);
    const long first = std::max(0L, list_->GetTopItem());
    // Only rows that can be on screen are tested, plus two for rows cut off at the edges. With 40
    // items, top row 10 and 8 per page, rows 10 to 19 are looked at.
    const long last = std::min<long>(list_->GetItemCount(), first + list_->GetCountPerPage() + 2);
    for (long row = first; row < last; ++row) {
        wxRect rect;
        if (list_->GetItemRect(row, rect, wxLIST_RECT_BOUNDS) && rect.Contains(at))
            return static_cast<size_t>(row) < rowPaths_.size() ? row : -1;
    }
    return -1;
}

bool ModelManagerDialog::ListHasFocus() const
{
    const wxWindow* focus = wxWindow::FindFocus();
    // The focus may be on the list's inner body window, whose parent is the list, so both count.
    return focus && (focus == list_ || focus->GetParent() == list_);
}

void ModelManagerDialog::OnContextMenu(wxContextMenuEvent& event)
{
    if (list_->GetItemCount() == 0)
        return;
    wxPoint at;
    // The default position means the menu was opened from the keyboard: it then belongs to the
    // selected row and opens at that row. A right-click carries its screen position, and one
    // beside the rows opens nothing.
    if (event.GetPosition() == wxDefaultPosition) {
        const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row < 0 || static_cast<size_t>(row) >= rowPaths_.size())
            return;
        wxRect rect;
        at = list_->GetItemRect(row, rect) ? rect.GetPosition() : wxPoint(8, 8);
    } else {
        const long row = RowAtScreen(event.GetPosition());
        if (row < 0)
            return;
        // DeleteSelected works on the selection, so the row under the pointer has to be selected
        // before the menu opens.
        list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        at = list_->ScreenToClient(event.GetPosition());
    }
    wxMenu menu;
    menu.Append(kDeleteMenuId, "Delete model");
    if (VtPopupMenu(list_, menu, at) == kDeleteMenuId)
        DeleteSelected();
}

void ModelManagerDialog::OnListMotion(wxMouseEvent& event)
{
    event.Skip();
    // The pointer itself: motion reaches the list from its inner body window in that window's
    // coordinates.
    const long row = RowAtScreen(wxGetMousePosition());
    // Motion events come in a stream, so the tooltip is touched only when the row changes. A row
    // of 0 or more was checked against rowPaths_ by RowAtScreen and can index it below.
    if (row == hoveredRow_)
        return;
    hoveredRow_ = row;
    if (row < 0)
        list_->UnsetToolTip();
    else
        list_->SetToolTip(wxString::FromUTF8(vt_path::FileName(rowPaths_[static_cast<size_t>(row)], vt_path::kNativeSeparator)));
}

// True means the caller may close: either no download runs, or the user chose to stop it and it
// has been cancelled here. False leaves the download and the window as they are.
bool ModelManagerDialog::ConfirmLeaveDuringDownload()
{
    if (urlState_ != UrlState::Downloading)
        return true;
    if (VtMacConfirm("A model is still downloading. Closing this window cancels the download.\n\nCancel the download "
                     "and close?",
                     "Download in Progress", "Stop Download", wxICON_WARNING | wxNO_DEFAULT, this,
                     "Keep Downloading") != wxYES)
        return false;
    CancelUrlDownload();
    return true;
}

void ModelManagerDialog::EndWithClose()
{
    // A probe still running is answered into the void.
    if (urlState_ == UrlState::Checking) {
        probes_.Outdate();
        SetUrlState(UrlState::Idle);
    }
    // EndModal is valid only during a modal run; a window shown otherwise is hidden, not
    // destroyed.
    if (IsModal())
        EndModal(wxID_CLOSE);
    else
        Hide();
}

void ModelManagerDialog::OnClose(wxCommandEvent&)
{
    if (ConfirmLeaveDuringDownload())
        EndWithClose();
}

void ModelManagerDialog::OnCloseWindow(wxCloseEvent& event)
{
    // A close that cannot be vetoed skips the question, since the answer could not stop it. The
    // download is then cancelled by the destructor.
    if (event.CanVeto() && !ConfirmLeaveDuringDownload()) {
        event.Veto();
        return;
    }
    event.Skip();
}

void RunModelManagerDialog(wxWindow* parent, const ThemeData* theme, const std::string& loadedModelPath,
                           const std::string& configuredModelPath, ModelManagerDialog::EjectFunction eject)
{
    // The dialog lives only for this call, so whatever the eject function refers to must stay
    // valid until it returns. An eject clears the dialog's own copy of the path; the caller's
    // string is not changed.
    ModelManagerDialog dialog(parent, theme, loadedModelPath, configuredModelPath, std::move(eject));
    VtShowModalWithScrim(parent, &dialog, false);
}
