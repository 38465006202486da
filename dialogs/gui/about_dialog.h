// The modal "About Vantorell" box: name, version, description, the configured model, endpoint
// and models folder, credits, and an update area that checks the vendor's site as soon as the
// box is shown. A newer version is offered through its download page; an in-app download (with
// progress and cancel) runs only for an update that names a trusted installer address with a
// valid digest, which this platform's check never does.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/base/background_work.h"
#include "app/base/themes.h"
#include "dialogs/update_checker.h"
#include "dialogs/update_installer.h"
#include "app/base/ui_event_post.h"

class wxButton;
class wxGauge;
class wxKeyEvent;
class wxStaticText;

wxDECLARE_EVENT(wxEVT_UPDATE_DOWNLOAD_PROGRESS, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_UPDATE_DOWNLOAD_DONE, wxThreadEvent);

class VtAboutDialog : public wxDialog {
public:
    enum State { kIdle = 0, kChecking = 1, kUpToDate = 2, kAvailable = 3, kDownloading = 4, kFailed = 5 };
    // The result that asks the caller to install the downloaded installer and quit.
    static constexpr int kInstallResult = 10100;

    // `installBlocker` answers a non-empty text while an installation must not start (may be
    // empty). `model` is the configured model's display name, `endpoint` the API base address,
    // `models` the models folder.
    VtAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& installedVersion,
                  const std::string& model, const std::string& endpoint, const std::string& models,
                  std::function<std::string()> installBlocker);
    ~VtAboutDialog() override;

    // The installer downloaded in-app, read by the caller after kInstallResult.
    const std::wstring& GetInstallerPath() const { return installerPath_; }
    State GetState() const { return state_; }

    // ---- seams ----
    // The check the worker runs (unset: UpdateChecker::CheckBlocking).
    using CheckFunction = std::function<UpdateChecker::UpdateInfo(const std::string& runningVersion)>;
    static CheckFunction checkFunction;
    // The in-app download (unset: UpdateInstaller::DownloadAndVerify).
    using DownloadFunction = std::function<UpdateInstaller::DownloadResult(
        const std::string& url, const std::string& sha256, const std::string& version,
        const UpdateInstaller::Progress& progress, const std::shared_ptr<std::atomic<bool>>& cancel)>;
    static DownloadFunction downloadFunction;
    // Starts the update work's thread (unset: a background thread exit waits for to the end).
    static vt::ThreadStarter threadStarter;

    // ---- controls (tests read them as a user would) ----
    wxStaticText* StatusText() const { return status_; }
    wxStaticText* DetailText() const { return detail_; }
    wxGauge* ProgressBar() const { return progress_; }
    wxButton* PrimaryButton() const { return primary_; }
    wxButton* SecondaryButton() const { return secondary_; }

    // True when the update information allows an in-app installation.
    static bool CanInstallInApp(const UpdateChecker::UpdateInfo& info);

private:
    void SetState(State state, const wxString& text);
    void FitToContents();
    void OnPrimary();
    void OnSecondary();
    void OnCharHook(wxKeyEvent& event);
    void StartCheck();
    void OpenDownloadPage();
    void StartDownload();
    void OnCheckDone(UpdateChecker::UpdateInfo info);
    void OnDownloadProgress(wxThreadEvent& event);
    void OnDownloadDone(wxThreadEvent& event);
    void EndWith(int code);
    wxString DownloadingText() const;

    ThemeData theme_;
    std::string installedVersion_;
    std::function<std::string()> installBlocker_;
    State state_ = kIdle;
    UpdateChecker::UpdateInfo info_;
    std::wstring installerPath_;
    vantorell_ui_event_post::AliveFlag alive_;
    std::shared_ptr<std::atomic<bool>> cancel_;

    wxStaticText* status_ = nullptr;
    wxStaticText* detail_ = nullptr;
    wxGauge* progress_ = nullptr;
    wxButton* primary_ = nullptr;
    wxButton* secondary_ = nullptr;
};
