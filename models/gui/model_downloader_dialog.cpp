// The model download dialog: layout, rows and the download stages.
#include "models/gui/model_downloader_dialog.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "inference/chat_request_control.h"
#include "models/catalog_paths.h"
#include "models/catalog_refresh.h"
#include "models/download_thread.h"
#include "models/download_wording.h"
#include "models/link_texts.h"
#include "models/model_download.h"
#include "models/model_events.h"
#include "server/server_manager.h"

// Shows the model catalogue as rows and drives one download at a time. A click claims the row as
// activeRow and starts a worker thread with a fresh cancelFlag and a new downloadGeneration; the
// thread's progress, complete and error events come back to the handlers here. A handler drops an
// event when no row is active or its number is not the current generation. For an entry with a
// projector, the completed model file starts a second thread on the same row. Row numbers are
// catalogue indexes throughout; displayOrder only decides the order on screen.
const std::vector<DownloadableModel>& ModelDownloaderDialog::kModels = vt_model_catalog::BuiltInModels();

namespace {

// The values index ThemeData::ColourRoles() in Colour and ButtonColour, without a range check, so
// each must stay equal to its role's position in that table. Renumbering one here paints with
// another role's colour.
enum Role {
    kHeader = 1,
    kSurface = 5,
    kText = 7,
    kMuted = 8,
    kAccent = 9,
    kOnAccent = 10,
    kDanger = 11,
    kOnDanger = 12,
    kHairline = 13,
    kSuccess = 20,
};

constexpr int kPad = 14;
const wxColour kErrorColour(200, 60, 60);

bool FileExists(const std::string& path) { return !path.empty() && wxFileName::FileExists(wxString::FromUTF8(path)); }

void MakeFolderFor(const std::string& path)
{
    // Holds back wxWidgets' own error message for a Mkdir that fails. Nothing is returned either,
    // so the callers go on in both cases.
    wxLogNull quiet;
    const wxString folder = wxFileName(wxString::FromUTF8(path)).GetPath();
    if (!folder.empty() && !wxFileName::DirExists(folder))
        wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
}

}  // namespace

// On a small screen the dialog takes no more than the work area, and it stands centred on its
// window with every edge on the screen.
void ModelDownloaderDialog::FitOnScreen()
{
    const int index = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    if (index == wxNOT_FOUND) {
        CentreOnParent();
        return;
    }
    const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    SetSize(wxSize(std::min(GetSize().x, area.width), std::min(GetSize().y, area.height)));
    CentreOnParent();
    const wxRect r = GetRect();
    // The size was capped to the work area above, so the upper bound cannot fall below the lower
    // one, which std::clamp requires. GetRight() is the last column inside the area, hence the +
    // 1: in an area from 0 with width 1440, a 660 wide dialog may have x from 0 to 780.
    Move(std::clamp(r.x, area.x, area.GetRight() + 1 - r.width), std::clamp(r.y, area.y, area.GetBottom() + 1 - r.height));
}

ModelDownloaderDialog::ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRunMode)
    : wxDialog(parent, wxID_ANY, firstRunMode ? "Welcome to Vantorell" : "Download Models", wxDefaultPosition,
               wxSize(660, 560), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      firstRun(firstRunMode),
      themeData(theme),
      darkTheme_(ThemeManager::GetDarkTheme()),
      aliveFlag(vantorell_ui_event_post::MakeAliveFlag()),
      autoCloseTimer(this)
{
    VtKeepKeyboardFocus(this);
    // Temporary files of downloads that died with their process are often gigabytes.
    vt_model_download::RemoveStaleDownloads(ServerManager::GetModelsDir());
    catalog = LoadModelCatalog();
    // Has to come between loading the catalogue and BuildUI, whose PopulateList walks
    // displayOrder.
    BuildDisplayOrder();
    BuildUI();
    FitOnScreen();

    Bind(wxEVT_DOWNLOAD_PROGRESS, &ModelDownloaderDialog::OnDownloadProgress, this);
    Bind(wxEVT_DOWNLOAD_COMPLETE, &ModelDownloaderDialog::OnDownloadComplete, this);
    Bind(wxEVT_DOWNLOAD_ERROR, &ModelDownloaderDialog::OnDownloadError, this);
    Bind(wxEVT_CLOSE_WINDOW, &ModelDownloaderDialog::OnClose, this);
    Bind(wxEVT_TIMER, &ModelDownloaderDialog::OnAutoCloseTimer, this, autoCloseTimer.GetId());

    // Started last, when rows and handlers exist for OnCatalogRefreshed to work on. The callback
    // holds the bare dialog pointer, so aliveFlag goes along with it.
    StartCatalogRefresh(this, aliveFlag, vt_model_catalog::CatalogCachePath(), vt_model_catalog::GetAppVersion(),
                        [this] { OnCatalogRefreshed(); });
}

ModelDownloaderDialog::~ModelDownloaderDialog()
{
    StopEverything();
    autoCloseTimer.Stop();
}

// Runs on close and again from the destructor, which covers an end without a close event, such as
// the EndModal of the auto-close timer. The alive flag is cleared before the cancel, so that an
// event sent by the stopping worker finds the dialog already marked as gone. The thread is not
// waited for.
void ModelDownloaderDialog::StopEverything()
{
    vantorell_ui_event_post::ClearAliveFlag(aliveFlag);
    if (cancelFlag)
        cancelFlag->Cancel();
}

wxColour ModelDownloaderDialog::Colour(int role, const wxColour& fallback) const
{
    if (!themeData)
        return fallback;
    return (*themeData).*ThemeData::ColourRoles()[static_cast<size_t>(role)];
}

wxColour ModelDownloaderDialog::ButtonColour(int role) const
{
    const ThemeData& theme = themeData ? *themeData : darkTheme_;
    return theme.*ThemeData::ColourRoles()[static_cast<size_t>(role)];
}

void ModelDownloaderDialog::StyleButton(wxButton* button, int background, int foreground)
{
    button->SetBackgroundColour(ButtonColour(background));
    button->SetForegroundColour(ButtonColour(foreground));
}

// In first-run mode pass 0 collects the starter entries and pass 1 the others, each in catalogue
// order; otherwise a single pass takes all. With three entries of which only index 2 is a starter,
// the order is 2, 0, 1 on the first run and 0, 1, 2 later.
void ModelDownloaderDialog::BuildDisplayOrder()
{
    displayOrder.clear();
    for (int pass = 0; pass < (firstRun ? 2 : 1); ++pass)
        for (size_t i = 0; i < catalog.size(); ++i)
            if (!firstRun || catalog[i].starter == (pass == 0))
                displayOrder.push_back(static_cast<int>(i));
}

void ModelDownloaderDialog::BuildUI()
{
    const wxColour surface = Colour(kSurface, GetBackgroundColour());
    SetBackgroundColour(surface);
    auto* column = new wxBoxSizer(wxVERTICAL);

    // Panels of texts and lines are no Tab stops; a row's button is.
    auto* header = new VtNoFocusPanel(this);
    header->SetBackgroundColour(Colour(kHeader, GetBackgroundColour()));
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    auto* title = new wxStaticText(header, wxID_ANY, GetTitle());
    title->SetFont(wxFont(wxFontInfo(15).Weight(700)));
    title->SetForegroundColour(Colour(kText, GetForegroundColour()));
    headerSizer->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, kPad);
    headerSizer->AddSpacer(4);
    const wxString subtitle =
        firstRun ? wxString::FromUTF8("Vantorell runs AI models locally on your computer \u2014 nothing leaves this "
                                      "device.\nPick a model below to get started. We recommend the one marked "
                                      "\"Start here\".")
                 : "All models are free to download. No HuggingFace account required.\nFiles are saved to:  " +
                       wxString::FromUTF8(ServerManager::GetModelsDir());
    auto* subtitleText = new wxStaticText(header, wxID_ANY, subtitle);
    subtitleText->SetForegroundColour(Colour(kMuted, wxColour(128, 128, 128)));
    headerSizer->Add(subtitleText, 0, wxLEFT | wxRIGHT | wxBOTTOM, kPad);
    header->SetSizer(headerSizer);
    column->Add(header, 0, wxEXPAND);

    auto hairline = [&] {
        auto* line = new VtNoFocusPanel(this, wxSize(-1, 1));
        line->SetMinSize(wxSize(-1, 1));
        line->SetBackgroundColour(Colour(kHairline, wxColour(200, 200, 200)));
        return line;
    };
    column->Add(hairline(), 0, wxEXPAND);
    list_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    list_->SetScrollRate(0, 14);
    list_->SetBackgroundColour(surface);
    vt_dialog_look::KeepFocusInView(list_);
    column->Add(list_, 1, wxEXPAND);
    column->Add(hairline(), 0, wxEXPAND);

    auto* footer = new wxPanel(this);
    footer->SetBackgroundColour(surface);
    auto* footerSizer = new wxBoxSizer(wxHORIZONTAL);
    footerSizer->AddStretchSpacer();
    const ThemeData& buttons = themeData ? *themeData : darkTheme_;
    auto* close = vt_dialog_look::MakeFlatButton(footer, wxID_CANCEL, "Close", buttons,
                                                 vt_dialog_look::Family::ModelDownload);
    footerSizer->Add(close, 0, wxALL | wxALIGN_CENTER_VERTICAL, kPad);
    footer->SetSizer(footerSizer);
    column->Add(footer, 0, wxEXPAND);
    SetSizer(column);
    SetEscapeId(wxID_CANCEL);
    PopulateList();
}

void ModelDownloaderDialog::PopulateList()
{
    list_->Freeze();
    list_->DestroyChildren();
    // The old rows point to controls that were just destroyed, so all are reset before the first
    // is built. The vector is sized by the catalogue, and a row sits at its catalogue index, not
    // at its place on screen.
    modelRows.assign(catalog.size(), ModelRow{});
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    for (size_t pos = 0; pos < displayOrder.size(); ++pos) {
        const int index = displayOrder[pos];
        BuildModelRow(sizer, index, catalog[static_cast<size_t>(index)]);
        if (pos + 1 < displayOrder.size()) {
            auto* line = new VtNoFocusPanel(list_, wxSize(-1, 1));
            line->SetMinSize(wxSize(-1, 1));
            line->SetBackgroundColour(Colour(kHairline, wxColour(200, 200, 200)));
            sizer->Add(line, 0, wxEXPAND);
        }
    }
    sizer->AddSpacer(8);
    // SetSizer also deletes the sizer of the previous build. FitInside then takes the scroll range
    // from the new rows.
    list_->SetSizer(sizer);
    list_->FitInside();
    list_->Thaw();
}

void ModelDownloaderDialog::BuildModelRow(wxSizer* sizer, int index, const DownloadableModel& entry)
{
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    row.rowPanel = new VtNoFocusPanel(list_);  // a downloaded model's row has no enabled button
    row.rowPanel->SetBackgroundColour(Colour(kSurface, GetBackgroundColour()));
    auto* rowSizer = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* nameLine = new wxBoxSizer(wxHORIZONTAL);
    wxString title = wxString::FromUTF8(entry.name + "  \u2022  " + entry.tag);
    // A single ampersand in a static text's label marks a mnemonic and is not drawn, so "A & B"
    // has to be set as "A && B".
    title.Replace("&", "&&");
    row.titleLabel = new wxStaticText(row.rowPanel, wxID_ANY, title);
    row.titleLabel->SetFont(row.titleLabel->GetFont().Bold());
    row.titleLabel->SetForegroundColour(Colour(kText, GetForegroundColour()));
    nameLine->Add(row.titleLabel, 0, wxALIGN_CENTER_VERTICAL);
    if (firstRun && entry.starter) {
        row.starterLabel = new wxStaticText(row.rowPanel, wxID_ANY, "Start here");
        row.starterLabel->SetFont(row.starterLabel->GetFont().Bold());
        row.starterLabel->SetForegroundColour(Colour(kAccent, wxColour(60, 120, 220)));
        nameLine->Add(row.starterLabel, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 12);
    }
    top->Add(nameLine, 1, wxALIGN_CENTER_VERTICAL);
    row.sizeLabel = new wxStaticText(row.rowPanel, wxID_ANY, wxString::FromUTF8(entry.sizeText));
    row.sizeLabel->SetForegroundColour(Colour(kMuted, wxColour(128, 128, 128)));
    top->Add(row.sizeLabel, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, kPad);

    // The two files give three cases: both present disables the button, the model alone offers
    // "Get vision", and a missing model offers "Download". An entry without a projector counts as
    // having it.
    const bool weights = IsWeightsDownloaded(entry);
    const bool projector = IsProjectorDownloaded(entry);
    row.downloaded = weights && projector;
    const ThemeData& buttons = themeData ? *themeData : darkTheme_;
    wxString status = wxString::FromUTF8(entry.description);
    if (row.downloaded) {
        row.actionButton = vt_dialog_look::MakeFlatButton(row.rowPanel, wxID_ANY, wxString::FromUTF8("\u2713 Downloaded"),
                                                          buttons, vt_dialog_look::Family::ModelDownload);
        row.actionButton->Disable();
    } else {
        row.actionButton = vt_dialog_look::MakeAccentButton(row.rowPanel, wxID_ANY, weights ? "Get vision" : "Download",
                                                            buttons, vt_dialog_look::Family::ModelDownload);
        if (weights)
            status = wxString::FromUTF8("Model downloaded; vision component missing (" + entry.mmprojSizeText +
                                        "). Text chat works now.");
    }
    row.actionButton->SetMinSize(wxSize(140, 32));
    NameAction(index);
    // One button serves as Download, Cancel and Retry, so the handler looks up the row's flags at
    // click time. It keeps the index and not a reference, because PopulateList reassigns
    // modelRows; that call also destroys this button, so the index is not used on another list.
    row.actionButton->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) {
        const ModelRow& r = modelRows[static_cast<size_t>(index)];
        if (r.downloading)
            OnCancelClicked();
        else if (!r.downloaded)
            OnDownloadClicked(index);
    });
    top->Add(row.actionButton, 0, wxALIGN_CENTER_VERTICAL);
    rowSizer->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kPad);

    row.statusText = new wxStaticText(row.rowPanel, wxID_ANY, status, wxDefaultPosition, wxDefaultSize,
                                      wxST_ELLIPSIZE_END);
    row.statusText->SetForegroundColour(Colour(kMuted, wxColour(128, 128, 128)));
    rowSizer->Add(row.statusText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kPad);
    row.progressGauge = new wxGauge(row.rowPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 8));
    // Hidden, the gauge takes no room in the sizer. Showing or hiding it therefore needs the new
    // layout that RefreshRow does.
    row.progressGauge->Hide();
    rowSizer->Add(row.progressGauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    rowSizer->AddSpacer(kPad);
    row.rowPanel->SetSizer(rowSizer);
    sizer->Add(row.rowPanel, 0, wxEXPAND);
}

// Asks the disk on each call instead of the row's flags, so a click acts on the files present at
// that moment.
bool ModelDownloaderDialog::IsWeightsDownloaded(const DownloadableModel& entry) const
{
    return FileExists(BuildDestPath(entry));
}

bool ModelDownloaderDialog::IsProjectorDownloaded(const DownloadableModel& entry) const
{
    return entry.mmproj.empty() || FileExists(BuildMmprojDestPath(entry));
}

bool ModelDownloaderDialog::IsAlreadyDownloaded(const DownloadableModel& entry) const
{
    return IsWeightsDownloaded(entry) && IsProjectorDownloaded(entry);
}

std::string ModelDownloaderDialog::BuildUrl(const DownloadableModel& entry) const
{
    return BuildModelFileUrl(entry, entry.file);
}

std::string ModelDownloaderDialog::BuildDestPath(const DownloadableModel& entry) const
{
    return BuildModelFilePath(ServerManager::GetModelsDir(), ServerManager::IsCasualMode(), entry, entry.file);
}

void ModelDownloaderDialog::NameAction(int index)
{
    // Every row's button reads "Download" (or "Cancel", "Retry"): what it acts on is said with it.
    const ModelRow& row = modelRows[static_cast<size_t>(index)];
    VtSetAccessibleName(row.actionButton,
                        row.actionButton->GetLabelText() + " " +
                            wxString::FromUTF8(catalog[static_cast<size_t>(index)].name),
                        VtAccessibleRole::kButton);
}

// Ends each change of a row's state. The accessible name contains the button's label and must
// follow it; Layout makes room for new texts and the gauge, and FitInside adapts the scroll range
// to the changed row height.
void ModelDownloaderDialog::RefreshRow(int index)
{
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    NameAction(index);
    row.actionButton->Refresh();
    row.rowPanel->Layout();
    list_->FitInside();
}

// Setting the downloading flag is what turns the next click on the button into a cancel. The
// caller sets activeRow; it is not done here.
void ModelDownloaderDialog::SetRowDownloading(int index)
{
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    row.downloading = true;
    row.statusText->SetLabel("Connecting...");
    row.statusText->SetForegroundColour(Colour(kMuted, wxColour(128, 128, 128)));
    row.actionButton->SetLabel("Cancel");
    row.actionButton->Enable();
    StyleButton(row.actionButton, kDanger, kOnDanger);
    row.progressGauge->SetValue(0);
    row.progressGauge->Show();
    RefreshRow(index);
}

void ModelDownloaderDialog::SetRowComplete(int index)
{
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    row.downloading = false;
    row.downloaded = true;
    row.statusText->SetLabel(wxString::FromUTF8("\u2713 Downloaded successfully"));
    row.statusText->SetForegroundColour(Colour(kSuccess, wxColour(80, 180, 80)));
    row.actionButton->SetLabel(wxString::FromUTF8("\u2713 Downloaded"));
    StyleButton(row.actionButton, kSurface, kMuted);
    row.actionButton->Disable();
    row.progressGauge->Hide();
    RefreshRow(index);
}

// The row's downloaded flag stays false, so Retry goes through OnDownloadClicked, which checks the
// disk for what is still needed. The callers set activeRow to -1 first; otherwise Retry would only
// bring up the message about a running download.
void ModelDownloaderDialog::SetRowError(int index, const wxString& message)
{
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    row.downloading = false;
    row.statusText->SetLabel("Error: " + message);
    row.statusText->SetForegroundColour(kErrorColour);
    row.actionButton->SetLabel("Retry");
    StyleButton(row.actionButton, kAccent, kOnAccent);
    row.actionButton->Enable();
    row.progressGauge->Hide();
    RefreshRow(index);
}

// Hands the current cancelFlag and downloadGeneration to the thread, so both must be renewed
// before the call. A thread whose Run fails never starts and is deleted here; after a successful
// start the pointer is not used again.
bool ModelDownloaderDialog::StartThread(const std::string& url, const std::string& dest, int64_t size)
{
    auto* thread = new DownloadThread(this, url, dest, size, cancelFlag, aliveFlag, downloadGeneration, false);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        return false;
    }
    return true;
}

void ModelDownloaderDialog::OnDownloadClicked(int index)
{
    if (activeRow != -1) {
        VtShowMessageBox("Please wait for the current download to finish\nor cancel it before starting another.",
                         "Download in Progress", wxOK | wxICON_INFORMATION, this);
        return;
    }
    const DownloadableModel& entry = catalog[static_cast<size_t>(index)];
    if (!ConfirmLargeDownload(entry))
        return;
    // The model file comes first unless it is present and only the projector is missing, the one
    // case that falls through to the code below. This is how Retry after a failed vision part
    // skips the model file: the entry has a projector, the model exists, the projector does not,
    // so all three tests are false.
    if (entry.mmproj.empty() || !IsWeightsDownloaded(entry) || IsProjectorDownloaded(entry)) {
        MakeFolderFor(BuildDestPath(entry));
        activeRow = index;
        cancelFlag = std::make_shared<ChatRequestControl>();
        projectorStage = false;
        // Events carry the generation of the thread that sent them. If download 1 is cancelled and
        // download 2 starts, a late event numbered 1 no longer matches and cannot move the new
        // row's gauge.
        ++downloadGeneration;
        SetRowDownloading(index);
        if (!StartThread(BuildUrl(entry), BuildDestPath(entry), entry.sizeBytes)) {
            cancelFlag.reset();
            activeRow = -1;
            SetRowError(index, "Failed to start download thread");
        }
        return;
    }
    MakeFolderFor(BuildMmprojDestPath(entry));
    activeRow = index;
    // Needed before StartMmprojStage, which replaces the status text but sets neither the
    // downloading flag nor the Cancel button.
    SetRowDownloading(index);
    StartMmprojStage(index);
}

// Adds up only what is not on the disk yet: with a 5 GB model present and its 900 MB projector
// missing, the sum is 900 MB. A sum equal to the limit passes without a question.
bool ModelDownloaderDialog::ConfirmLargeDownload(const DownloadableModel& entry)
{
    int64_t bytes = IsWeightsDownloaded(entry) ? 0 : entry.sizeBytes;
    if (!entry.mmproj.empty() && !IsProjectorDownloaded(entry))
        bytes += entry.mmprojSizeBytes;
    if (bytes <= model_links::kConfirmDownloadBytes)
        return true;
    const std::string question =
        model_links::LargeDownloadQuestion(entry.name, bytes, VtFreeDiskSpace(ServerManager::GetModelsDir()));
    return VtMacConfirm(wxString::FromUTF8(question), "Large Download", "Download", wxICON_QUESTION, this,
                        "Cancel") == wxYES;
}

// Reached from a click when only the projector is missing, and from OnDownloadComplete after the
// model file. In both cases activeRow already points to this row; it is given up here only when
// the thread cannot start.
bool ModelDownloaderDialog::StartMmprojStage(int index)
{
    const DownloadableModel& entry = catalog[static_cast<size_t>(index)];
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    projectorStage = true;
    cancelFlag = std::make_shared<ChatRequestControl>();
    ++downloadGeneration;
    row.statusText->SetLabel(wxString::FromUTF8("Downloading vision component (" + entry.mmprojSizeText + ")..."));
    row.progressGauge->SetValue(0);
    row.progressGauge->Show();
    RefreshRow(index);
    if (!StartThread(BuildModelFileUrl(entry, entry.mmproj), BuildMmprojDestPath(entry), entry.mmprojSizeBytes)) {
        cancelFlag.reset();
        projectorStage = false;
        activeRow = -1;
        SetRowError(index, "vision component could not start. The model works for text; Retry fetches only the "
                           "vision part.");
        return false;
    }
    return true;
}

// Does not wait for the worker: the row is free at once, and with activeRow at -1 the handlers
// drop whatever the thread still sends. A later download gets a control of its own, so this cancel
// does not carry over.
void ModelDownloaderDialog::OnCancelClicked()
{
    if (activeRow == -1)
        return;
    if (cancelFlag)
        cancelFlag->Cancel();
    cancelFlag.reset();
    const int index = activeRow;
    activeRow = -1;
    ModelRow& row = modelRows[static_cast<size_t>(index)];
    row.downloading = false;
    row.progressGauge->Hide();
    row.statusText->SetLabel(wxString::FromUTF8(catalog[static_cast<size_t>(index)].description));
    row.statusText->SetForegroundColour(Colour(kMuted, wxColour(128, 128, 128)));
    row.actionButton->SetLabel("Download");
    StyleButton(row.actionButton, kAccent, kOnAccent);
    row.actionButton->Enable();
    RefreshRow(index);
}

void ModelDownloaderDialog::OnDownloadProgress(vt::WorkerEvent& event)
{
    if (activeRow == -1 || event.GetInt() != downloadGeneration)
        return;
    ModelRow& row = modelRows[static_cast<size_t>(activeRow)];
    const int percent = static_cast<int>(std::clamp<long>(event.GetExtraLong(), 0, 100));
    row.progressGauge->SetValue(percent);
    const wxString text = event.GetString();
    long long done = 0;
    long long total = 0;
    text.BeforeFirst('|').ToLongLong(&done);
    text.AfterFirst('|').ToLongLong(&total);
    // The event text is "done|total", and a total below 1 counts as unknown. "1536|0" shows "1.5
    // KB downloaded"; "1536|3072" at 50 percent shows "1.5 KB / 3.0 KB  (50%)".
    if (total < 1)
        row.statusText->SetLabel(wxString::Format("%s downloaded", wxString::FromUTF8(FormatBytes(done))));
    else
        row.statusText->SetLabel(wxString::Format("%s / %s  (%d%%)", wxString::FromUTF8(FormatBytes(done)),
                                                  wxString::FromUTF8(FormatBytes(total)), percent));
    RefreshRow(activeRow);
}

void ModelDownloaderDialog::OnDownloadComplete(vt::WorkerEvent& event)
{
    if (activeRow == -1 || event.GetInt() != downloadGeneration)
        return;
    const int index = activeRow;
    const DownloadableModel& entry = catalog[static_cast<size_t>(index)];
    // The first of two stages is done. activeRow stays set, so no other row can start and no
    // catalogue refresh can rebuild the list in between. anyDownloaded is already true here,
    // because the model file counts even if the projector then fails or is cancelled.
    if (!projectorStage && !entry.mmproj.empty()) {
        anyDownloaded = true;
        StartMmprojStage(index);
        return;
    }
    activeRow = -1;
    projectorStage = false;
    cancelFlag.reset();
    anyDownloaded = true;
    SetRowComplete(index);
    // The path is reported only in first-run mode and only after the last stage. It names the
    // model file, not the projector.
    if (firstRun) {
        completedModelPath = BuildDestPath(entry);
        autoCloseTimer.StartOnce(1000);
    }
}

// Serves both stages. projectorStage is left as it is, since each start sets it for its own stage.
void ModelDownloaderDialog::OnDownloadError(vt::WorkerEvent& event)
{
    if (activeRow == -1 || event.GetInt() != downloadGeneration)
        return;
    const int index = activeRow;
    activeRow = -1;
    cancelFlag.reset();
    SetRowError(index, event.GetString());
}

void ModelDownloaderDialog::OnCatalogRefreshed()
{
    // activeRow and modelRows are tied to the current catalogue, so the list is not exchanged
    // under a running download. The next dialog loads the catalogue again and shows the new one.
    if (activeRow != -1)
        return;
    std::vector<DownloadableModel> fresh = LoadModelCatalog();
    // An unchanged list keeps its rows, and with them the status text of an earlier download.
    if (vt_model_catalog::SameList(fresh, catalog))
        return;
    catalog = std::move(fresh);
    BuildDisplayOrder();
    PopulateList();
    Layout();
}

void ModelDownloaderDialog::OnClose(wxCloseEvent& event)
{
    StopEverything();
    event.Skip();
}

void ModelDownloaderDialog::OnAutoCloseTimer(wxTimerEvent&)
{
    // EndModal is valid only during a modal run, so a dialog shown in another way is closed
    // instead.
    if (IsModal())
        EndModal(wxID_OK);
    else
        Close();
}

// The results are copied while the dialog still exists; its destructor then stops what is running.
// anyDownloaded can be true with a code other than wxID_OK, for instance when the user closes the
// dialog after a download, so a caller has to look at both.
ModelDownloaderResult RunModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun)
{
    ModelDownloaderDialog dialog(parent, theme, firstRun);
    ModelDownloaderResult result;
    result.code = VtShowModalWithScrim(parent, &dialog, false);
    result.anyDownloaded = dialog.anyDownloaded;
    result.completedModelPath = dialog.completedModelPath;
    return result;
}
