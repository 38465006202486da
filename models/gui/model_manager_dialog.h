// The "Manage Models" window: the local model files with their sizes and the loaded one marked,
// Refresh, Eject (only when the caller gives an eject function), deleting a file after a
// confirmation, opening the models folder, and adding a model from a pasted link (the link
// section, in model_manager_links.cpp).
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/themes.h"
#include "app/base/ui_event_post.h"
#include "app/base/worker_requests.h"

class ChatRequestControl;
class wxButton;
class wxContextMenuEvent;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
struct ModelUrlProbe;
namespace vt {
class WorkerEvent;
}

class ModelManagerDialog : public wxDialog {
public:
    enum class UrlState { Idle = 0, Checking = 1, Downloading = 2 };
    // Unloads the local model; false with the reason in `error` when it cannot.
    using EjectFunction = std::function<bool(std::string& error)>;

    // `theme` may be null (the dark theme is used) and must outlive the dialog. Without an eject
    // function there is no Eject button (the Settings dialog opens it that way).
    ModelManagerDialog(wxWindow* parent, const ThemeData* theme, std::string loadedModelPath,
                       std::string configuredModelPath, EjectFunction eject);
    ~ModelManagerDialog() override;

    static std::string FormatSize(uint64_t bytes);

    void RefreshModelList();
    // Selects, focuses and shows the row of `path`; false when no row has it.
    bool SelectModelPath(const std::string& path);
    bool IsLoadedModelPath(const std::string& path) const;
    bool IsConfiguredModelPath(const std::string& path) const;
    // True when the dialog may close; during a download it asks, and cancels on agreement.
    bool ConfirmLeaveDuringDownload();

    void SetUrlState(UrlState state);
    void SetUrlStatus(const wxString& text, bool isError);
    void CancelUrlDownload();

    // The controls and state, open to the window tests.
    wxListCtrl* List() const { return list_; }
    wxButton* RefreshButton() const { return refreshButton_; }
    wxButton* EjectButton() const { return ejectButton_; }
    wxButton* OpenFolderButton() const { return openFolderButton_; }
    wxStaticText* StatusText() const { return statusText_; }
    // The status line's whole text, as it reads before it is wrapped to the window.
    const wxString& StatusLine() const { return statusLine_; }
    wxStaticText* Hint() const { return hint_; }
    wxTextCtrl* LinkField() const { return urlField_; }
    wxButton* DownloadButton() const { return urlButton_; }
    wxGauge* ProgressBar() const { return progress_; }
    wxStaticText* LinkNote() const { return urlNote_; }
    UrlState State() const { return urlState_; }
    const std::vector<std::string>& RowPaths() const { return rowPaths_; }
    const std::string& LoadedModelPath() const { return loadedModelPath_; }
    int64_t DownloadGeneration() const { return downloadGeneration_; }
    const std::string& CreatedFolder() const { return createdFolder_; }

private:
    void CreateControls();
    wxSizer* CreateLinkSection(wxPanel* panel);
    void ApplyTheme();
    wxColour Colour(int role) const;
    void UpdateEjectButton();
    void FitNameColumn();
    // Shows `text` on the status line, wrapped to the width of the window like the notes.
    void SetStatus(const wxString& text);
    void WrapStatus();
    std::string RowName(const std::string& path) const;
    void EndWithClose();

    void OnRefreshClicked(wxCommandEvent& event);
    void OnEjectClicked(wxCommandEvent& event);
    void OnOpenFolderClicked(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnListSize(wxSizeEvent& event);
    void OnListMotion(wxMouseEvent& event);
    void OnDeleteClicked(wxCommandEvent& event);
    void DeleteSelected();
    // The row under a screen point (-1 for none), and whether the list holds the focus.
    long RowAtScreen(const wxPoint& screen) const;
    bool ListHasFocus() const;

    // The link section.
    void OnUrlButton(wxCommandEvent& event);
    // The answer of the newest link probe, for the download address `url`.
    void OnProbeDone(const std::string& url, const ModelUrlProbe& probe);
    void OnDownloadProgress(vt::WorkerEvent& event);
    void OnDownloadComplete(vt::WorkerEvent& event);
    void OnDownloadError(vt::WorkerEvent& event);
    bool ChooseCompanionDestination(const std::string& fileName, std::string& destination, std::string& modelPath,
                                    std::string& bundleLabel);
    // Asks about an existing copy; true when the download is to start.
    bool AskReplace(int64_t probedBytes, const std::string& freeLine);
    void StartLinkDownload(const std::string& url, int64_t probedBytes);
    void StartProbe(const std::string& url);
    bool IsCurrentDownload(const vt::WorkerEvent& event) const;
    void ForgetCreatedFolder(bool removeIfEmpty);

    wxListCtrl* list_ = nullptr;
    wxButton* refreshButton_ = nullptr;
    wxButton* ejectButton_ = nullptr;
    wxButton* openFolderButton_ = nullptr;
    wxButton* closeButton_ = nullptr;
    wxStaticText* folderLine_ = nullptr;
    wxStaticText* hint_ = nullptr;
    wxStaticText* statusText_ = nullptr;
    wxString statusLine_;
    int statusWrapWidth_ = 0;
    long hoveredRow_ = -2;

    wxPanel* content_ = nullptr;
    wxTextCtrl* urlField_ = nullptr;
    wxButton* urlButton_ = nullptr;
    wxGauge* progress_ = nullptr;
    wxStaticText* urlNote_ = nullptr;
    UrlState urlState_ = UrlState::Idle;
    vantorell_ui_event_post::AliveFlag alive_;
    vt::WorkerRequests probes_;  // the link probes; only the newest one's answer is taken
    std::shared_ptr<ChatRequestControl> cancelFlag_;
    int64_t downloadGeneration_ = 0;
    std::string linkFileName_;
    std::string destPath_;
    std::string existingCopyPath_;
    std::string modelPathToSelect_;
    std::string bundleLabel_;
    bool linkIsCompanion_ = false;
    std::string createdFolder_;

    const ThemeData* theme_ = nullptr;
    ThemeData darkTheme_;
    std::string loadedModelPath_;
    std::string configuredModelPath_;
    EjectFunction eject_;
    std::vector<std::string> rowPaths_;
};

// Shows the dialog modally (through the modal hook) for a caller such as the model pill's menu
// or the Settings dialog; `eject` may be empty.
void RunModelManagerDialog(wxWindow* parent, const ThemeData* theme, const std::string& loadedModelPath,
                           const std::string& configuredModelPath, ModelManagerDialog::EjectFunction eject);
