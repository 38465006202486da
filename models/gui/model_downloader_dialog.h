// The Download Models dialog, also the first-run welcome: one row per catalogue entry with its
// name, tag, size and description, an action button, a status line and a progress gauge. One
// download runs at a time (the model file, then its vision projector); in first-run mode the
// dialog closes itself with wxID_OK one second after a download completed.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "app/base/themes.h"
#include "app/base/ui_event_post.h"
#include "models/model_catalog.h"

class ChatRequestControl;
class wxButton;
class wxGauge;
class wxPanel;
class wxScrolledWindow;
class wxSizer;
class wxStaticText;
namespace vt {
class WorkerEvent;
}

class ModelDownloaderDialog : public wxDialog {
public:
    // The built-in catalogue.
    static const std::vector<DownloadableModel>& kModels;

    struct ModelRow {
        wxPanel* rowPanel = nullptr;
        wxStaticText* titleLabel = nullptr;
        wxStaticText* starterLabel = nullptr;
        wxStaticText* sizeLabel = nullptr;
        wxStaticText* statusText = nullptr;
        wxGauge* progressGauge = nullptr;
        wxButton* actionButton = nullptr;
        bool downloaded = false;
        bool downloading = false;
    };

    // `theme` may be null (the dialog then uses fallback colours); it must outlive the dialog.
    ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun);
    ~ModelDownloaderDialog() override;

    // Read by the callers after the modal run.
    bool anyDownloaded = false;
    std::string completedModelPath;

    // The dialog's state, open to its tests.
    std::vector<DownloadableModel> catalog;
    std::vector<int> displayOrder;
    std::vector<ModelRow> modelRows;
    int activeRow = -1;
    int downloadGeneration = 0;
    bool projectorStage = false;
    bool firstRun = false;

    void BuildDisplayOrder();
    void PopulateList();
    void OnDownloadClicked(int index);
    void OnCancelClicked();
    // The refresh replaced the catalogue file: the rows are rebuilt when its list changed, unless a
    // download runs.
    void OnCatalogRefreshed();
    std::string BuildUrl(const DownloadableModel& entry) const;
    std::string BuildDestPath(const DownloadableModel& entry) const;

private:
    void BuildUI();
    void FitOnScreen();
    void BuildModelRow(wxSizer* sizer, int index, const DownloadableModel& entry);
    bool IsWeightsDownloaded(const DownloadableModel& entry) const;
    bool IsProjectorDownloaded(const DownloadableModel& entry) const;
    bool IsAlreadyDownloaded(const DownloadableModel& entry) const;
    void SetRowDownloading(int index);
    void SetRowComplete(int index);
    void SetRowError(int index, const wxString& message);
    bool StartMmprojStage(int index);
    // True when the download may start: one over 4 GB is confirmed with its size and free space.
    bool ConfirmLargeDownload(const DownloadableModel& entry);
    bool StartThread(const std::string& url, const std::string& dest, int64_t size);
    // Names the row's button after its label and the model, for assistive technology.
    void NameAction(int index);
    void RefreshRow(int index);
    void StyleButton(wxButton* button, int background, int foreground);

    void OnDownloadProgress(vt::WorkerEvent& event);
    void OnDownloadComplete(vt::WorkerEvent& event);
    void OnDownloadError(vt::WorkerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnAutoCloseTimer(wxTimerEvent& event);
    void StopEverything();

    // A colour of the theme by its role number, or `fallback` without a theme.
    wxColour Colour(int role, const wxColour& fallback) const;
    // The colours of buttons and of later row changes: the dark theme without a theme.
    wxColour ButtonColour(int role) const;

    const ThemeData* themeData = nullptr;
    ThemeData darkTheme_;
    wxScrolledWindow* list_ = nullptr;
    std::shared_ptr<ChatRequestControl> cancelFlag;
    vantorell_ui_event_post::AliveFlag aliveFlag;
    wxTimer autoCloseTimer;
};

// The dialog's modal run for a caller: through the replaceable modal hook, with its results.
struct ModelDownloaderResult {
    int code = wxID_CANCEL;
    bool anyDownloaded = false;
    std::string completedModelPath;
};
ModelDownloaderResult RunModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun);
