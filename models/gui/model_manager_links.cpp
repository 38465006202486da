// The model manager's link section: checking a pasted link, the probe on a worker, the
// questions before a download, the download itself and its notes.
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <algorithm>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "inference/chat_request_control.h"
#include "models/download_thread.h"
#include "models/gui/model_manager_dialog.h"
#include "models/link_destinations.h"
#include "models/link_texts.h"
#include "models/model_events.h"
#include "models/model_url.h"
#include "server/server_manager.h"


namespace {

// These values are passed as plain ints to Colour(), so a number changed here must be changed in
// step with what Colour() maps it to.
enum LinkRole {
    kLinkMuted = 8,
    kLinkAccent = 9,
    kLinkOnAccent = 10,
    kLinkDanger = 11,
    kLinkOnDanger = 12,
};

constexpr int kDownloadId = 6205;

// Gives -1 for a path that is missing, cannot be read by stat or is not a regular file, and 0 for
// an empty file. Callers can therefore use ">= 0" as an existence test, and a folder with the same
// name does not count as a copy.
int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Builds the row, the hidden gauge and the note as children of `panel`, and returns the sizer for
// the caller to place. The other link methods use these controls without null checks, so this must
// run before any of them.
wxSizer* ModelManagerDialog::CreateLinkSection(wxPanel* panel)
{
    const ThemeData& theme = theme_ ? *theme_ : darkTheme_;
    auto* section = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    urlField_ = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    urlField_->SetHint("Paste a Hugging Face link to a .gguf file");
    VtSetAccessibleName(urlField_, "Hugging Face link to a .gguf file", VtAccessibleRole::kText);
    row->Add(urlField_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    urlButton_ = vt_dialog_look::MakeAccentButton(panel, kDownloadId, "Download", theme,
                                                  vt_dialog_look::Family::ModelManager);
    row->Add(urlButton_, 0, wxALIGN_CENTER_VERTICAL);
    section->Add(row, 0, wxEXPAND | wxBOTTOM, 6);

    // The range of 100 lets OnDownloadProgress set the percentage directly as the gauge value.
    progress_ = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6), wxGA_HORIZONTAL | wxGA_SMOOTH);
    progress_->Hide();
    section->Add(progress_, 0, wxEXPAND | wxBOTTOM, 4);

    urlNote_ = new wxStaticText(panel, wxID_ANY, "The file is saved to the models folder above.");
    wxFont small = urlNote_->GetFont();
    small.SetPointSize(13);
    urlNote_->SetFont(small);
    // A small minimum width keeps a long note from forcing the layout wide; SetUrlStatus wraps the
    // text to the space there is.
    urlNote_->SetMinSize(wxSize(40, -1));
    section->Add(urlNote_, 0, wxEXPAND | wxBOTTOM, 4);

    urlButton_->Bind(wxEVT_BUTTON, &ModelManagerDialog::OnUrlButton, this);
    // Enter in the field takes the same path as the button, which needs the wxTE_PROCESS_ENTER
    // style given above.
    urlField_->Bind(wxEVT_TEXT_ENTER, &ModelManagerDialog::OnUrlButton, this);
    return section;
}

// The single place where the state and the look of the controls change together. The field can be
// edited only in Idle, so the link shown stays the one being checked or downloaded.
void ModelManagerDialog::SetUrlState(UrlState state)
{
    urlState_ = state;
    urlField_->Enable(state == UrlState::Idle);
    // The button stays enabled while downloading because it is then the Cancel button; only a
    // running check disables it.
    urlButton_->Enable(state != UrlState::Checking);
    if (state == UrlState::Downloading) {
        urlButton_->SetLabel("Cancel");
        urlButton_->SetBackgroundColour(Colour(kLinkDanger));
        urlButton_->SetForegroundColour(Colour(kLinkOnDanger));
    } else {
        urlButton_->SetLabel(state == UrlState::Checking ? "Checking..." : "Download");
        urlButton_->SetBackgroundColour(Colour(kLinkAccent));
        urlButton_->SetForegroundColour(Colour(kLinkOnAccent));
    }
    urlButton_->Refresh();
    progress_->Show(state == UrlState::Downloading);
    if (state != UrlState::Downloading)
        progress_->SetValue(0);
    // Showing or hiding the gauge changes the height of the section, so the sizers have to be run
    // again.
    content_->Layout();
}

void ModelManagerDialog::SetUrlStatus(const wxString& text, bool isError)
{
    urlNote_->SetForegroundColour(isError ? Colour(kLinkDanger) : Colour(kLinkMuted));
    // Wrap() puts line breaks into the label itself, so the full text is set afresh each time
    // before wrapping. SetLabelText also keeps an "&" in a file name from being read as a
    // mnemonic.
    urlNote_->SetLabelText(text);
    // The floor of 200 keeps the wrap width usable while the panel is still narrow or not yet laid
    // out: a client width of 0 wraps at 200, one of 560 at 560.
    urlNote_->Wrap(std::max(200, content_->GetClientSize().x));
    content_->Layout();
    urlNote_->Refresh();
}

// Signals the worker and returns at once without waiting for it to end. The reset drops only the
// dialog's own reference to the flag. The note is left to the caller.
void ModelManagerDialog::CancelUrlDownload()
{
    if (cancelFlag_)
        cancelFlag_->Cancel();
    cancelFlag_.reset();
    // Events already queued by the cancelled download carry the old number, so IsCurrentDownload
    // rejects them even if another download starts soon after.
    ++downloadGeneration_;
    SetUrlState(UrlState::Idle);
}

// One handler for three states: it ignores input during a check, cancels during a download, and in
// Idle parses the link and starts the check. The destination fields are settled here, before the
// probe, and read again when its answer arrives.
void ModelManagerDialog::OnUrlButton(wxCommandEvent&)
{
    if (urlState_ == UrlState::Checking)
        return;
    if (urlState_ == UrlState::Downloading) {
        CancelUrlDownload();
        SetUrlStatus("Download cancelled.", false);
        return;
    }
    const model_url::ParseResult parsed = model_url::Parse(urlField_->GetValue().utf8_string());
    if (!parsed.ok) {
        SetUrlStatus(wxString::FromUTF8(parsed.error), true);
        urlField_->SetFocus();
        return;
    }
    ServerManager::EnsureDataDirs();
    const std::string models = ServerManager::GetModelsDir();
    const bool overridden = !ServerManager::IsCasualMode();
    linkFileName_ = parsed.filename;
    linkIsCompanion_ = model_url::IsCompanionFilename(linkFileName_);
    // Results of the previous link are cleared first, since the later steps read an empty path as
    // "no existing copy" or "no folder created".
    bundleLabel_.clear();
    existingCopyPath_.clear();
    modelPathToSelect_.clear();
    createdFolder_.clear();
    // A companion file belongs beside a model, so in casual mode the user picks which one. With an
    // overridden models folder it takes the same route as an ordinary model file.
    if (linkIsCompanion_ && !overridden) {
        // The state is still Idle here and the chooser has already set the note, so nothing needs
        // undoing.
        if (!ChooseCompanionDestination(linkFileName_, destPath_, modelPathToSelect_, bundleLabel_))
            return;
        if (FileSize(destPath_) >= 0)
            existingCopyPath_ = destPath_;
    } else {
        existingCopyPath_ = model_links::FindExistingCopy(models, linkFileName_, linkIsCompanion_, overridden);
        destPath_ = ChooseLinkDestPath(models, linkFileName_, overridden);
        modelPathToSelect_ = destPath_;
    }
    // Checking has to be set before the probe starts, because OnProbeDone drops an answer that
    // arrives in any other state.
    SetUrlState(UrlState::Checking);
    SetUrlStatus(wxString::FromUTF8("Checking " + linkFileName_ + "..."), false);
    StartProbe(parsed.url);
}

// Runs ProbeModelUrl through probes_ and hands the result to OnProbeDone. Both lambdas hold their
// own copy of `url`, as they run after this call has returned. If the probe cannot start, the
// section goes back to Idle so that the button works again.
void ModelManagerDialog::StartProbe(const std::string& url)
{
    if (!probes_.Start([url] { return ProbeModelUrl(url); },
                       [this, url](const ModelUrlProbe& probe) { OnProbeDone(url, probe); })) {
        SetUrlState(UrlState::Idle);
        SetUrlStatus("Could not start the download.", true);
    }
}

// Fills the three outputs only when a model is chosen. On false they are empty and the note
// already gives the reason.
bool ModelManagerDialog::ChooseCompanionDestination(const std::string& fileName, std::string& destination,
                                                    std::string& modelPath, std::string& bundleLabel)
{
    destination.clear();
    modelPath.clear();
    bundleLabel.clear();
    const long selected = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    // GetNextItem gives -1 when nothing is selected; the path is then empty, as it is for a row
    // beyond rowPaths_.
    const std::string selectedPath =
        selected >= 0 && static_cast<size_t>(selected) < rowPaths_.size() ? rowPaths_[static_cast<size_t>(selected)] : "";
    const model_links::CompanionChoices choices = model_links::CompanionOptions(
        ServerManager::ScanModels(), ServerManager::GetModelsDir(), fileName, selectedPath);
    if (choices.options.empty()) {
        SetUrlStatus(wxString::FromUTF8(choices.error), true);
        return false;
    }
    wxArrayString titles;
    wxArrayString details;
    for (const auto& option : choices.options) {
        titles.Add(wxString::FromUTF8(option.title));
        details.Add(wxString::FromUTF8(option.detail));
    }
    VtThemedSingleChoiceDialog chooser(this, theme_ ? *theme_ : darkTheme_, "Download Model",
                                       wxString::FromUTF8("Which model is " + fileName +
                                                          " for?\nIt is saved in that model's folder so the two "
                                                          "load together."),
                                       titles, "Use this model");
    chooser.SetItemDetails(details);
    const int answer = VtShowModalWithScrim(this, &chooser, false);
    const int index = chooser.GetSelection();
    // The index is checked as well as the answer, because it is used to index `choices.options`
    // just below.
    if (answer != wxID_OK || index < 0 || static_cast<size_t>(index) >= choices.options.size()) {
        SetUrlStatus("Download not started.", false);
        return false;
    }
    const model_links::Option& chosen = choices.options[static_cast<size_t>(index)];
    destination = vt_path::Join(chosen.folder, fileName);
    modelPath = chosen.modelPath;
    // The label stays empty for an option that is not a model folder; OnDownloadComplete passes it
    // on to the completion note.
    if (chosen.modelFolder)
        bundleLabel = chosen.title;
    return true;
}

// Decides what follows a check, in order: a failed probe, an identical copy, too little space,
// then the question to the user. Each way out that starts no download must return the state to
// Idle, or the field and button stay disabled.
void ModelManagerDialog::OnProbeDone(const std::string& url, const ModelUrlProbe& probe)
{
    if (urlState_ != UrlState::Checking)
        return;
    const std::string& name = linkFileName_;
    if (!probe.ok) {
        SetUrlState(UrlState::Idle);
        SetUrlStatus(wxString::FromUTF8(probe.error), true);
        return;
    }
    const std::string models = ServerManager::GetModelsDir();
    // Sizes alone decide that the copy is identical. Requiring at least 1 byte keeps an unknown
    // size from matching: without it, a probe size of -1 would equal the -1 that FileSize gives
    // for a file that has since gone.
    if (!existingCopyPath_.empty() && probe.totalBytes >= 1 && FileSize(existingCopyPath_) == probe.totalBytes) {
        SetUrlState(UrlState::Idle);
        // For a companion the row to select is the model it belongs to, not the companion file
        // itself.
        SelectModelPath(linkIsCompanion_ ? modelPathToSelect_ : existingCopyPath_);
        SetUrlStatus(wxString::FromUTF8(model_links::IdenticalCopyNote(name, BundleLabelFor(models, existingCopyPath_))),
                     false);
        return;
    }
    // Space is checked only after the identical copy is ruled out, so a full disk does not hide
    // the note that the file is already there.
    const model_links::SpaceCheck space = model_links::CheckSpace(name, probe.totalBytes, VtFreeDiskSpace(models));
    if (space.refused) {
        SetUrlState(UrlState::Idle);
        SetUrlStatus(wxString::FromUTF8(space.error), true);
        return;
    }
    if (existingCopyPath_.empty()) {
        const std::string question = model_links::DownloadQuestion(name, probe.totalBytes, space.line, vt_path::ParentDir(destPath_));
        if (VtMacConfirm(wxString::FromUTF8(question), "Download Model", "Yes", wxICON_QUESTION, this, "No") != wxYES) {
            SetUrlState(UrlState::Idle);
            SetUrlStatus("Download not started.", false);
            return;
        }
    } else if (!AskReplace(probe.totalBytes, space.line)) {
        // AskReplace has already reset the state and set the note when it returns false.
        return;
    }
    StartLinkDownload(url, probe.totalBytes);
}

// Offers Replace or Cancel, and also Keep both when a second destination is possible. On true,
// destPath_ and modelPathToSelect_ match the answer, so the download can start straight away.
bool ModelManagerDialog::AskReplace(int64_t probedBytes, const std::string& freeLine)
{
    const std::string models = ServerManager::GetModelsDir();
    model_links::ReplaceFacts facts;
    facts.name = linkFileName_;
    facts.label = BundleLabelFor(models, existingCopyPath_);
    facts.probedBytes = probedBytes;
    facts.yourBytes = FileSize(existingCopyPath_);
    // A companion counts as loaded when its model is loaded, even though its own path is not the
    // loaded one.
    facts.loaded = path_safety::SameModelPath(existingCopyPath_, LoadedModelPath()) ||
                   (linkIsCompanion_ && IsLoadedModelPath(modelPathToSelect_));
    std::string keepBothPath;
    // Keeping both is offered only for ordinary models in casual mode; a companion's folder is
    // fixed by the model chosen for it. An empty keepBothPath then stands for the two-button
    // question.
    if (ServerManager::IsCasualMode() && !linkIsCompanion_) {
        keepBothPath = ChooseLinkDestPath(models, linkFileName_, false);
        facts.keepBothFolder = vt_path::ParentDir(keepBothPath);
    }
    facts.freeLine = freeLine;

    VtQuestionRequest request;
    request.message = wxString::FromUTF8(model_links::ReplaceQuestion(facts));
    request.caption = "Download Model";
    request.style = wxICON_QUESTION;
    request.parent = this;
    if (keepBothPath.empty()) {
        request.yesLabel = "Replace";
        request.noLabel = "Cancel";
    } else {
        request.yesLabel = "Keep both";
        request.noLabel = "Replace";
        request.cancelLabel = "Cancel";
    }
    const int answer = VtAskQuestion(request);
    // The meaning of the buttons depends on the question: with two, Yes is Replace; with three,
    // Yes is Keep both and No is Replace. Any other answer leaves both flags false and ends in the
    // "unchanged" note.
    const bool replace = keepBothPath.empty() ? answer == wxID_YES : answer == wxID_NO;
    const bool keepBoth = !keepBothPath.empty() && answer == wxID_YES;
    if (keepBoth) {
        destPath_ = keepBothPath;
        modelPathToSelect_ = keepBothPath;
        return true;
    }
    // Only replacing is refused for a loaded model. Keep both has returned above, since it writes
    // to another path.
    if (replace && facts.loaded) {
        SetUrlState(UrlState::Idle);
        SetUrlStatus(wxString::FromUTF8(linkFileName_ + " is loaded right now. Eject it, then paste the link again to "
                                                        "replace it."),
                     true);
        return false;
    }
    if (replace) {
        destPath_ = existingCopyPath_;
        // A companion keeps the model path picked earlier, so that the model's row is selected at
        // the end.
        if (!linkIsCompanion_)
            modelPathToSelect_ = existingCopyPath_;
        return true;
    }
    SetUrlState(UrlState::Idle);
    SetUrlStatus(wxString::FromUTF8("Download not started. Your copy of " + linkFileName_ + " is unchanged."), false);
    return false;
}

// Creates the destination folder if needed, then starts the worker with a new cancel flag and
// generation number. Expects destPath_ to be final.
void ModelManagerDialog::StartLinkDownload(const std::string& url, int64_t probedBytes)
{
    const std::string folder = vt_path::ParentDir(destPath_);
    if (!folder.empty() && !FolderExists(folder)) {
        wxLogNull quiet;  // the note says it
        if (!wxFileName::Mkdir(wxString::FromUTF8(folder), 0777, wxPATH_MKDIR_FULL)) {
            SetUrlState(UrlState::Idle);
            SetUrlStatus(wxString::FromUTF8("Could not create the folder " + folder), true);
            return;
        }
        // Remembered only when this download made the folder, so that a failure never removes one
        // that was there before.
        createdFolder_ = folder;
    }
    cancelFlag_ = std::make_shared<ChatRequestControl>();
    // Raised before the thread is built, because the thread is given the number that its events
    // are matched against.
    ++downloadGeneration_;
    SetUrlState(UrlState::Downloading);
    SetUrlStatus(wxString::FromUTF8("Downloading " + linkFileName_ + "..."), false);
    // The last argument tells whether the size is known: a probed size of -1 or 0 is passed as 0
    // with false, 5000 as 5000 with true.
    auto* thread = new DownloadThread(this, url, destPath_, std::max<int64_t>(probedBytes, 0), cancelFlag_, alive_,
                                      static_cast<int>(downloadGeneration_), probedBytes > 0);
    // The thread object is deleted here only when Run fails; after a successful start this code no
    // longer touches the pointer.
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        cancelFlag_.reset();
        SetUrlState(UrlState::Idle);
        ForgetCreatedFolder(true);
        SetUrlStatus("Could not start the download.", true);
    }
}

// Tells whether an event belongs to the running download. If download 3 is cancelled the number
// becomes 4 and the next download gets 5, so a late event marked 3 is ignored. The state test also
// drops events that come after the end has been handled.
bool ModelManagerDialog::IsCurrentDownload(const vt::WorkerEvent& event) const
{
    return event.GetInt() == static_cast<int>(downloadGeneration_) && urlState_ == UrlState::Downloading;
}

// Ends the tracking of a folder made for the download. Pass true after a failure to remove it if
// it is empty, false after success to keep it.
void ModelManagerDialog::ForgetCreatedFolder(bool removeIfEmpty)
{
    if (removeIfEmpty)
        RemoveFolderIfEmpty(createdFolder_);
    createdFolder_.clear();
}

void ModelManagerDialog::OnDownloadProgress(vt::WorkerEvent& event)
{
    if (!IsCurrentDownload(event))
        return;
    // The bar needs 0 to 100, so -1 shows as 0; the note is given the value as it was reported.
    const long percent = std::clamp<long>(event.GetExtraLong(), 0, 100);
    progress_->SetValue(static_cast<int>(percent));
    SetUrlStatus(wxString::FromUTF8(model_links::ProgressNote(linkFileName_, event.GetString().utf8_string(),
                                                              event.GetExtraLong())),
                 false);
}

void ModelManagerDialog::OnDownloadComplete(vt::WorkerEvent& event)
{
    if (!IsCurrentDownload(event))
        return;
    cancelFlag_.reset();
    ForgetCreatedFolder(false);
    SetUrlState(UrlState::Idle);
    // Cleared only on success; after an error the link stays in the field for another try.
    urlField_->Clear();
    // The list must be rebuilt first, or SelectModelPath would find no row for the new file.
    RefreshModelList();
    const std::string& target = modelPathToSelect_.empty() ? destPath_ : modelPathToSelect_;
    if (SelectModelPath(target))
        list_->SetFocus();
    SetUrlStatus(wxString::FromUTF8(model_links::CompletionNote(linkFileName_, linkIsCompanion_, bundleLabel_,
                                                                IsLoadedModelPath(modelPathToSelect_))),
                 false);
}

void ModelManagerDialog::OnDownloadError(vt::WorkerEvent& event)
{
    if (!IsCurrentDownload(event))
        return;
    cancelFlag_.reset();
    // Leaving Downloading also makes IsCurrentDownload refuse further events from this download.
    SetUrlState(UrlState::Idle);
    ForgetCreatedFolder(true);
    // The error text is reduced by OneLine before it goes into the note.
    SetUrlStatus(wxString::FromUTF8(model_links::OneLine(event.GetString().utf8_string())), true);
}
