// The About box: its controls, the update states, the check and the in-app download.
#include "dialogs/gui/about_dialog.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/worker_requests.h"
#include "models/service_hosts.h"

// Builds the About box and drives it as a small state machine, where SetState turns each state
// into texts and button states. Showing the box starts a check on a worker; its answer fills
// info_, which decides whether the first button downloads in the app or opens a web page. A
// download runs on its own thread and reports back through the two events defined here, sharing
// only a cancel flag and a weak alive flag with the dialog. A finished download leaves its path in
// installerPath_ and ends the dialog with kInstallResult.
wxDEFINE_EVENT(wxEVT_UPDATE_DOWNLOAD_PROGRESS, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_UPDATE_DOWNLOAD_DONE, wxThreadEvent);

// While these are empty, StartCheck and StartDownload fall back to UpdateChecker::CheckBlocking
// and UpdateInstaller::DownloadAndVerify.
VtAboutDialog::CheckFunction VtAboutDialog::checkFunction;
VtAboutDialog::DownloadFunction VtAboutDialog::downloadFunction;
vt::ThreadStarter VtAboutDialog::threadStarter;

namespace {

constexpr int kWrap = 460;
constexpr char kNoThreadReason[] =
    "the system would not give Vantorell another thread. Close some programs, then try again.";
const wxString kCheckingLabel = wxString::FromUTF8("Checking\u2026");
const wxString kDownloadingLabel = wxString::FromUTF8("Downloading\u2026");
const wxString kCancellingText = wxString::FromUTF8("Cancelling\u2026");

wxFont Points(const wxWindow* window, int points, int weight = wxFONTWEIGHT_NORMAL)
{
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    return font;
}

wxStaticText* Text(wxWindow* parent, const wxString& text, int points, const wxColour& colour,
                   int weight = wxFONTWEIGHT_NORMAL)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(Points(parent, points, weight));
    label->SetForegroundColour(colour);
    return label;
}

// Counts in units of 1,048,576 bytes and rounds to whole ones: 10,000,000 bytes is about 9.54,
// shown as "10 MB".
wxString Megabytes(uint64_t bytes) { return wxString::Format("%.0f MB", static_cast<double>(bytes) / 1048576.0); }

}  // namespace

// Needs a download address that passes the host check and a well-formed SHA-256 to verify the file
// against. SetState uses this for the button's label and OnPrimary for its action, so the two
// agree; when it is false the user gets the web page instead.
bool VtAboutDialog::CanInstallInApp(const UpdateChecker::UpdateInfo& info)
{
    return !info.downloadUrl.empty() && VtIsTrustedUpdateUrl(info.downloadUrl) &&
           UpdateInstaller::IsValidSha256Hex(info.sha256);
}

VtAboutDialog::VtAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& installedVersion,
                             const std::string& model, const std::string& endpoint, const std::string& models,
                             std::function<std::string()> installBlocker)
    : wxDialog(parent, wxID_ANY, "About Vantorell"),
      theme_(theme),
      installedVersion_(installedVersion),
      installBlocker_(std::move(installBlocker)),
      alive_(vantorell_ui_event_post::MakeAliveFlag()),
      cancel_(std::make_shared<std::atomic<bool>>(false))
{
    VtKeepKeyboardFocus(this);
    const ThemeData& t = theme_;
    SetBackgroundColour(t.surfaceBackground);
    auto* col = new wxBoxSizer(wxVERTICAL);
    const auto rule = [&] {
        auto* line = new VtNoFocusPanel(this, wxSize(-1, 1));
        line->SetBackgroundColour(t.border);
        col->Add(line, 0, wxEXPAND | wxALL, 12);
    };

    col->Add(Text(this, "Vantorell", 16, t.text, wxFONTWEIGHT_BOLD), 0, wxLEFT | wxRIGHT | wxTOP, 16);
    col->Add(Text(this, wxString::FromUTF8("Beta v" + installedVersion_), 10, t.textSecondary), 0, wxLEFT | wxRIGHT, 16);
    col->AddSpacer(8);
    col->Add(Text(this, "Private local desktop AI assistant for Linux.\nPowered by llama.cpp.", 10, t.text), 0,
             wxLEFT | wxRIGHT, 16);
    rule();

    auto* grid = new wxFlexGridSizer(2, 6, 12);
    grid->AddGrowableCol(1);
    const auto row = [&](const wxString& label, const std::string& value) {
        grid->Add(Text(this, label, 9, t.textSecondary), 0, wxALIGN_CENTER_VERTICAL);
        // The fixed width keeps a long path or address from widening the box. The middle is cut
        // out so that both ends stay readable, and the tooltip holds the full value.
        auto* text = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(value), wxDefaultPosition, wxSize(380, -1),
                                      wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
        text->SetFont(Points(this, 12));
        text->SetForegroundColour(t.text);
        text->SetToolTip(wxString::FromUTF8(value));
        grid->Add(text, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    };
    row("Model", model.empty() ? std::string("(none)") : model);
    row("Endpoint", endpoint);
    row("Models", models);
    col->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);
    rule();

    // Credits, with the vendor's site as a link.
    auto* credits = new wxBoxSizer(wxHORIZONTAL);
    credits->Add(Text(this, "Built with llama.cpp, wxWidgets, Poco and OpenSSL.", 9, t.textSecondary), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* link = new wxHyperlinkCtrl(this, wxID_ANY, vt_service_hosts::kVendorHost, VtUpdateFallbackUrl());
    link->SetFont(Points(this, 9));
    // Room for the focus frame, which the toolkit draws over the text's last letters otherwise.
    link->SetMinSize(link->GetBestSize() + wxSize(6, 2));
    link->SetNormalColour(t.accent);
    link->SetVisitedColour(t.accent);
    // Handling the event without Skip keeps the control from also opening the address itself.
    link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent&) { VtOpenInBrowser(VtUpdateFallbackUrl()); });
    credits->Add(link, 0, wxALIGN_CENTER_VERTICAL);
    col->Add(credits, 0, wxLEFT | wxRIGHT, 16);
    col->AddSpacer(8);
    col->Add(Text(this, "Beta software: features and behavior may change before 1.0.", 9, t.textSecondary), 0,
             wxLEFT | wxRIGHT, 16);
    rule();

    status_ = Text(this, "", 10, t.text);
    col->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);
    detail_ = Text(this, "", 9, t.textSecondary);
    col->Add(detail_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 4);
    progress_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6), wxGA_HORIZONTAL | wxGA_SMOOTH);
    col->Add(progress_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    const auto button = [&](const wxString& label, const wxColour& back, const wxColour& fore) {
        auto* b = new wxButton(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        b->SetFont(Points(this, 13, 600));
        VtFitToLabel(b, 150, 32);
        VtSetReadableColours(b, back, fore);
        return b;
    };
    primary_ = button("Check for Updates", t.accent, t.textOnAccent);
    secondary_ = button("Close", t.surfaceBackground, t.textSecondary);
    VtFitToLabel(secondary_, 96, 32);
    buttons->Add(primary_);
    buttons->AddSpacer(12);
    buttons->Add(secondary_);
    col->Add(buttons, 0, wxEXPAND | wxALL, 16);
    SetSizer(col);
    // Turns off wxDialog's own Escape handling, so the key reaches OnSecondary through OnCharHook
    // and cancels a running download instead of closing the box.
    SetEscapeId(wxID_NONE);

    primary_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrimary(); });
    secondary_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSecondary(); });
    Bind(wxEVT_CHAR_HOOK, &VtAboutDialog::OnCharHook, this);
    // The window's close button takes the same path as the second button: during a download it
    // asks for a cancel and the box stays open. The event is not skipped, so the default close
    // handling does not run.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnSecondary(); });
    Bind(wxEVT_UPDATE_DOWNLOAD_PROGRESS, &VtAboutDialog::OnDownloadProgress, this);
    Bind(wxEVT_UPDATE_DOWNLOAD_DONE, &VtAboutDialog::OnDownloadDone, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown()) {
            // The box opens on Close, not on the link (the first stop), where Enter would open a
            // browser; the check below disables the other button for a moment.
            CallAfter([this] { secondary_->SetFocus(); });
            // Only a box still in its first state checks by itself; showing it again after a
            // result keeps that result.
            if (state_ == kIdle)
                CallAfter([this] { StartCheck(); });
        }
        event.Skip();
    });

    // Must come after all controls exist, since SetState touches each of them. The size fitted to
    // this short state becomes the minimum, so later states can grow the box but not shrink it
    // below this.
    SetState(kIdle, wxString::FromUTF8("Installed: v" + installedVersion_));
    Fit();
    SetMinSize(GetSize());
    CentreOnParent();
}

VtAboutDialog::~VtAboutDialog()
{
    // A download may outlive the dialog: the flag asks it to stop, and clearing the alive flag
    // keeps its later events from being queued to a destroyed window.
    cancel_->store(true);
    vantorell_ui_event_post::ClearAliveFlag(alive_);
}

void VtAboutDialog::FitToContents()
{
    Layout();
    Fit();
}

// The single place that matches the controls to a state. For kAvailable and kDownloading, info_
// must already be filled, because the notes and the button label are read from it.
void VtAboutDialog::SetState(State state, const wxString& text)
{
    state_ = state;
    status_->SetLabel(text);
    // Wrap puts line breaks into the label's text, so it has to be repeated after every SetLabel.
    status_->Wrap(kWrap);
    const bool notes = (state == kAvailable || state == kDownloading) && !info_.notes.empty();
    if (notes) {
        detail_->SetLabel(wxString::FromUTF8(info_.notes));
        detail_->Wrap(kWrap);
    }
    detail_->Show(notes);
    progress_->Show(state == kDownloading);
    // Both buttons start enabled with the plain "Close" label, and the cases below change only
    // what differs. This also undoes the disabling left by an earlier state or by a pressed
    // Cancel.
    primary_->Enable();
    secondary_->Enable();
    secondary_->SetLabel("Close");
    switch (state) {
    case kIdle:
    case kUpToDate:
    case kFailed:
        primary_->SetLabel("Check for Updates");
        break;
    case kChecking:
        primary_->SetLabel(kCheckingLabel);
        primary_->Disable();
        break;
    case kAvailable:
        primary_->SetLabel(CanInstallInApp(info_) ? "Download and Install" : "Open Download Page");
        break;
    case kDownloading:
        primary_->SetLabel(kDownloadingLabel);
        primary_->Disable();
        secondary_->SetLabel("Cancel");
        break;
    }
    VtFitToLabel(primary_, 150, 32);
    VtFitToLabel(secondary_, 96, 32);
    FitToContents();
}

void VtAboutDialog::OnPrimary()
{
    switch (state_) {
    case kIdle:
    case kUpToDate:
    case kFailed:
        StartCheck();
        break;
    case kAvailable:
        if (CanInstallInApp(info_))
            StartDownload();
        else
            OpenDownloadPage();
        break;
    case kChecking:
    case kDownloading:
        break;
    }
}

// During a download this only requests the cancel. The state stays kDownloading until the worker's
// done event arrives, and the button is disabled meanwhile so the request is made once. In any
// other state, a running check included, the box closes at once.
void VtAboutDialog::OnSecondary()
{
    if (state_ == kDownloading) {
        cancel_->store(true);
        secondary_->Disable();
        status_->SetLabel(kCancellingText);
        status_->Wrap(kWrap);
        return;
    }
    EndWith(wxID_CANCEL);
}

void VtAboutDialog::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE)
        OnSecondary();
    else
        event.Skip();
}

void VtAboutDialog::EndWith(int code)
{
    // EndModal is valid only inside ShowModal; otherwise the code is just stored for the caller to
    // read.
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

void VtAboutDialog::StartCheck()
{
    if (state_ == kChecking || state_ == kDownloading)
        return;
    SetState(kChecking, wxString::FromUTF8("Checking " + std::string(vt_service_hosts::kVendorHost) + " for updates..."));
    CheckFunction check = checkFunction ? checkFunction : CheckFunction(&UpdateChecker::CheckBlocking);
    // Exit waits for update work to the end, while the toolkit and the TLS layer are still there
    // (it ends within its own network time-outs).
    vt::WorkerRequests checks(this, alive_);
    checks.SetExitWait(vt::ExitWait::kToTheEnd);
    checks.SetThreadStarter(threadStarter);
    // The worker gets copies of the check function and the version, since it can still be running
    // after the dialog is gone. The other two functions use the dialog and receive the answer or
    // the error text.
    const bool started = checks.Start(
        [check, version = installedVersion_] { return check(version); },
        [this](UpdateChecker::UpdateInfo info) { OnCheckDone(std::move(info)); },
        [this](const std::string& error) { SetState(kFailed, wxString::FromUTF8("Couldn't check for updates: " + error)); });
    // Leaves kChecking again; otherwise the first button would stay disabled with no answer to
    // come.
    if (!started)
        SetState(kFailed, wxString::FromUTF8(std::string("Couldn't check for updates: ") + kNoThreadReason));
}

void VtAboutDialog::OnCheckDone(UpdateChecker::UpdateInfo info)
{
    // Stored before any SetState call, which reads the notes and the download fields from it.
    info_ = std::move(info);
    if (!info_.ok)
        SetState(kFailed, wxString::FromUTF8("Couldn't check for updates: " + info_.error));
    else if (info_.updateAvailable)
        SetState(kAvailable, wxString::FromUTF8("v" + info_.version + " is available  (installed: v" +
                                                installedVersion_ + ")"));
    else
        SetState(kUpToDate, wxString::FromUTF8("You're up to date (v" + installedVersion_ + ")."));
}

void VtAboutDialog::OpenDownloadPage()
{
    std::string url = info_.url.empty() ? VtUpdateFallbackUrl() : info_.url;
    // The address comes from the update answer, so one that does not pass the host check is
    // replaced by the fallback page.
    if (!VtIsTrustedUpdateUrl(url))
        url = VtUpdateFallbackUrl();
    VtOpenInBrowser(url);
}

wxString VtAboutDialog::DownloadingText() const { return wxString::FromUTF8("Downloading v" + info_.version + "..."); }

void VtAboutDialog::StartDownload()
{
    // Asked at the moment of the click, as the answer may change while the box is open. A
    // non-empty text is the reason shown; the state stays kAvailable, so the same button can try
    // again.
    if (installBlocker_) {
        const std::string blocker = installBlocker_();
        if (!blocker.empty()) {
            status_->SetLabel(wxString::FromUTF8(blocker));
            status_->Wrap(kWrap);
            FitToContents();
            return;
        }
    }
    // Clears a cancel left from an earlier attempt. The flag object can be reused because
    // kDownloading is left only once that worker has sent its result or failed to start.
    cancel_->store(false);
    progress_->SetValue(0);
    SetState(kDownloading, DownloadingText());
    vantorell_ui_event_post::WeakAlive weak = alive_;
    wxEvtHandler* target = this;
    DownloadFunction download = downloadFunction ? downloadFunction : DownloadFunction(&UpdateInstaller::DownloadAndVerify);
    // A stream of progress before its answer, so on events of its own. An installer must not be
    // cut off half-written: exit waits for it to the end.
    auto body = [download, info = info_, cancel = cancel_, weak, target] {
        // Runs on the worker thread, so it touches no control and only queues an event. The
        // payload type must match the pair that OnDownloadProgress reads.
        const UpdateInstaller::Progress progress = [weak, target](uint64_t done, uint64_t total) {
            auto* event = new wxThreadEvent(wxEVT_UPDATE_DOWNLOAD_PROGRESS);
            event->SetPayload(std::make_pair(done, total));
            vantorell_ui_event_post::QueueIfAlive(target, weak, event);
        };
        auto* event = new wxThreadEvent(wxEVT_UPDATE_DOWNLOAD_DONE);
        event->SetPayload(download(info.downloadUrl, info.sha256, info.version, progress, cancel));
        vantorell_ui_event_post::QueueIfAlive(target, weak, event);
    };
    // No done event will come without a thread, so the state goes back to kAvailable here and the
    // user can retry.
    if (!vt::StartBackgroundThread(std::move(body), vt::ExitWait::kToTheEnd, threadStarter)) {
        progress_->SetValue(0);
        SetState(kAvailable, wxString::FromUTF8(std::string("Download failed: ") + kNoThreadReason));
    }
}

void VtAboutDialog::OnDownloadProgress(wxThreadEvent& event)
{
    // Progress events queued before a cancel may still arrive after it; showing them would
    // overwrite the cancelling text.
    if (state_ != kDownloading || cancel_->load())
        return;
    const auto [done, total] = event.GetPayload<std::pair<uint64_t, uint64_t>>();
    wxString text = DownloadingText() + "  ";
    if (total != 0) {
        // With 52,428,800 of 209,715,200 bytes done this gives 25, shown as "25%  (50 MB of 200
        // MB)". The gauge is capped at 100, its range, in case more bytes arrive than announced.
        const int percent = static_cast<int>(done * 100 / total);
        text += wxString::Format("%d%%  (", percent) + Megabytes(done) + " of " + Megabytes(total) + ")";
        progress_->SetValue(std::min(percent, 100));
    } else {
        // A total of 0 means the size is unknown: no percentage can be divided out, so only the
        // amount is shown and the gauge pulses.
        text += Megabytes(done);
        progress_->Pulse();
    }
    status_->SetLabel(text);
    status_->Wrap(kWrap);
}

void VtAboutDialog::OnDownloadDone(wxThreadEvent& event)
{
    const auto result = event.GetPayload<UpdateInstaller::DownloadResult>();
    secondary_->Enable();
    // The flag is tested as well as the result, because Cancel can be pressed after the worker
    // finished but before this event is handled. Such a download is complete and ok, yet its file
    // is deleted and not installed.
    if (result.cancelled || cancel_->load()) {
        if (result.ok && !result.path.empty()) {
            // Keeps wxWidgets from showing an error message if the file cannot be removed.
            wxLogNull quiet;
            wxRemoveFile(wxString(result.path));
        }
        SetState(kAvailable, "Download cancelled.");
        return;
    }
    if (!result.ok) {
        SetState(kAvailable, wxString::FromUTF8("Download failed: " + result.error));
        return;
    }
    // Set before the dialog ends, so the path is in place when the caller sees kInstallResult.
    installerPath_ = result.path;
    status_->SetLabel("Installing... Vantorell will close and reopen.");
    status_->Wrap(kWrap);
    EndWith(kInstallResult);
}
