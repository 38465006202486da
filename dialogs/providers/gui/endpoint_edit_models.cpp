// The provider editor's model side: starting a fetch and taking its answer, the check list,
// ticking models and the highlighted model's options.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include "app/base/gui/themed_dialogs.h"

#include <algorithm>
#include <utility>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/model_list_text.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"
#include "inference/target_resolution.h"

using vt_provider_texts::Trim;
using vt_provider_texts::U8;

namespace {

// The base URL field with trailing "/" removed while 9 or more bytes long.
std::string NormalizedBase(const wxString& field) { return vt_providers::NormalizeBaseUrl(Trim(field)); }

}  // namespace

// Checks the address, then the consent to send a saved key, then that a key is there, and starts
// the worker last. Each early return after these checks clears m_connectPending before
// UpdateSaveButtons, so the buttons are not updated for a connection attempt that did not start.
// The answer comes back through OnModelsFetched.
void EndpointEditDialog::OnFetchModels()
{
    if (m_fetchRunning)
        return;
    if (m_preset == 3) {
        StartPlanFetch();
        return;
    }
    const std::string base = NormalizedBase(m_baseUrlField->GetValue());
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) {
        SetFetchStatus(std::string(kFailureMark) + "The address must start with http:// or https://.");
        m_connectPending = false;
        UpdateSaveButtons();
        m_baseUrlField->SetFocus();
        return;
    }
    // An empty optional means the user declined to send the saved key to this address. That
    // differs from an empty string, which means there is no key, and which the next check lets
    // through for a keyless server.
    const std::optional<std::string> sendable = KeyToSend();
    if (!sendable) {
        m_connectPending = false;
        UpdateSaveButtons();
        return;
    }
    const std::string& key = *sendable;
    if (!NoKeySelected() && key.empty()) {
        SetFetchStatus("Paste an API key first.");
        m_connectPending = false;
        // Set before UpdateKeyCard so that the card is updated with the replacement already asked
        // for; the focus moves to the key field after that.
        m_keyReplacement = true;
        UpdateKeyCard();
        UpdateSaveButtons();
        m_apiKeyField->SetFocus();
        return;
    }
    ProviderFetchRequest request;
    request.base_url = base;
    request.key = key;
    request.no_key = NoKeySelected();
    // Past the check above, an empty key means "no key" is selected, and the request then gets no
    // header name or value from here.
    if (!key.empty()) {
        if (m_xApiKeyRadio->GetValue()) {
            request.header_name = "x-api-key";
            request.header_value = key;
        } else {
            request.header_name = "Authorization";
            request.header_value = "Bearer " + key;
        }
    }
    request.extra_headers = m_extraHeaders;
    // The request copied to the worker and the editor share one control object. That lets
    // EndFetchWait reach the running connection from this side while the worker still uses it.
    request.control = m_retry.m_fetchControl = std::make_shared<ChatRequestControl>();
    PauseRetry();
    // The timer fires once, after m_slowWait, for the note that a slow server is still waited for.
    // EndFetchWait ends the wait on the answer, on a failed start and on a changed connection.
    m_retry.m_slowTimer->StartOnce(static_cast<int>(m_retry.m_slowWait.count()));
    m_fetchRunning = true;
    m_refreshButton->Disable();
    UpdateSaveButtons();
    if (!TestHoldsStatus())
        SetFetchStatus(m_connectPending ? "Checking the connection and loading models..." : "Refreshing models...");
    // The worker gets its own copy of the request, so it reads none of the dialog's controls. The
    // generation is captured now, at the start, for OnModelsFetched to compare with the one
    // current when the answer arrives.
    if (!m_fetchRequests.Start([request] { return RunProviderFetch(request); },
                               [this, generation = m_fetchGeneration](const FetchModelsResult& result) {
                                   OnModelsFetched(generation, result);
                               }))
        FetchNotStarted();
}

// The plan's counterpart of the second half of OnFetchModels, with the signed-in account in place
// of an address and key. It makes no ChatRequestControl and starts no slow timer; an answer that a
// connection change made stale is turned away by its generation.
void EndpointEditDialog::StartPlanFetch()
{
    if (!ChatGptSignedIn()) {
        m_connectPending = false;
        UpdateSaveButtons();
        SetFetchStatus(PlanSignInNeededText());
        return;
    }
    m_fetchRunning = true;
    m_refreshButton->Disable();
    UpdateSaveButtons();
    if (!TestHoldsStatus())
        SetFetchStatus(m_connectPending ? "Loading your ChatGPT models..." : "Refreshing models...");
    // The account is copied into the worker's function, so a sign-in or sign-out meanwhile does
    // not change what the running fetch uses.
    if (!m_fetchRequests.Start([account = m_loadedChatGptAccount] { return RunPlanFetch(account); },
                               [this, generation = m_fetchGeneration](const FetchModelsResult& result) {
                                   OnModelsFetched(generation, result);
                               }))
        FetchNotStarted();
}

// Undoes what the two start methods set up: the slow wait, the running flag and the disabled
// refresh button. Without this, the guard at the top of OnFetchModels would refuse every later
// attempt, since no answer will come to clear the flag.
void EndpointEditDialog::FetchNotStarted()
{
    EndFetchWait(false);
    m_connectPending = false;
    m_fetchRunning = false;
    m_refreshButton->Enable();
    UpdateSaveButtons();
    SetModelStatus(std::string(kFailureMark) + "The connection check could not start.", kToneError);
    SetFetchStatus(std::string(kFailureMark) + kNoThreadText);
}

void EndpointEditDialog::OnModelsFetched(int generation, const FetchModelsResult& result)
{
    // The running state is cleared before the generation is compared, because a stale answer ends
    // its fetch too. Returning first would leave the refresh button disabled.
    EndFetchWait(false);
    m_connectPending = false;
    m_fetchRunning = false;
    m_refreshButton->Enable();
    // For example, a fetch started at generation 4 is dropped if the address changed meanwhile and
    // InvalidateFetch made it 5: its catalogue belongs to the old connection.
    if (generation != m_fetchGeneration) {
        UpdateSaveButtons();
        if (!TestHoldsStatus())
            SetFetchStatus("The connection changed while loading. Connect or refresh again.");
        return;
    }
    ApplyFetchedModels(result);
}

// A failure returns before any fetched data is touched, so the ids, names, sizes and m_connected
// stay as they were and only texts, the key card or the retry panel change. A success replaces the
// catalogue, fills in ticked models, and then rebuilds the list from both.
void EndpointEditDialog::ApplyFetchedModels(const FetchModelsResult& result)
{
    if (!result.ok) {
        UpdateSaveButtons();
        const bool rejected = result.status == 401 || result.status == 403;
        // The plan is handled before the general 401/403 case, because there a rejection concerns
        // the ChatGPT sign-in and not a key that could be replaced in the key card.
        if (m_preset == 3) {
            SetModelStatus(std::string(kFailureMark) + (rejected ? "ChatGPT sign-in needs attention. Sign in again on "
                                                                   "the left."
                                                                 : "Could not load your ChatGPT models."),
                           kToneError);
            SetFetchStatus(std::string(kFailureMark) +
                           (result.error.empty() ? std::string("Could not load your ChatGPT models.") : result.error));
        } else if (rejected) {
            SetModelStatus(std::string(kFailureMark) + "The key was rejected. Replace it on the left.", kToneError);
            SetFetchStatus(std::string(kFailureMark) + "Key check failed (" + result.error +
                           "). Chat requests use this same key.");
            m_keyReplacement = true;
            UpdateKeyCard();
        } else if (result.status == 0 && NoKeySelected()) {
            SetModelStatus(std::string(kFailureMark) + (result.timed_out ? "No model list in time from " : "No answer from ") +
                               NormalizedBase(m_baseUrlField->GetValue()) + ".",
                           kToneError);
            SetFetchStatus(std::string(kFailureMark) + result.error + ". Nothing you typed was lost.");
            // The timed_out flag goes on as `listening`: a server that took the request but was
            // too slow gets a different retry note from an address where nothing answers.
            ShowRetry(NormalizedBase(m_baseUrlField->GetValue()), result.timed_out);
        } else {
            const CatalogFailure failure = ExplainCatalogFailure(NormalizedBase(m_baseUrlField->GetValue()), result);
            SetModelStatus(std::string(kFailureMark) + failure.headline +
                               (m_isNew ? "" : " Your checked models are still shown."),
                           kToneError);
            if (failure.explanation.empty())
                SetFetchStatus(std::string(kFailureMark) + result.error);
            else
                SetFetchStatus(std::string(kFailureMark) + failure.explanation +
                               (result.error.empty() ? "" : " The server said: " + result.error));
        }
        return;
    }
    HideRetry();
    m_connected = true;
    m_fetchedNames.clear();
    // The names may be fewer than the ids. With 5 ids and 3 names the last two ids get no entry,
    // and lookups by id then find no name.
    for (size_t i = 0; i < std::min(result.ids.size(), result.names.size()); ++i)
        m_fetchedNames[result.ids[i]] = result.names[i];
    m_fetchedIds = result.ids;
    m_fetchedSizes = result.context_sizes;
    // A keyless server that lists exactly one model leaves nothing to choose, so that model is
    // ticked for the user. With two or more, the ticks are left alone.
    if (NoKeySelected() && m_fetchedIds.size() == 1) {
        bool inPicker = false;
        for (const EndpointStore::Model& m : m_models)
            inPicker = inPicker || (m.id == m_fetchedIds[0] && m.show_in_picker);
        if (!inPicker)
            SetModelPickerVisibility(m_models, m_fetchedIds[0], true);
    }
    // Walks a copy, so the id passed on does not refer into m_models while ApplyDetectedContext
    // writes to that vector. It runs after m_fetchedSizes was replaced, as the sizes are looked up
    // there.
    for (const EndpointStore::Model& m : std::vector<EndpointStore::Model>(m_models))
        if (m.show_in_picker)
            ApplyDetectedContext(m.id);
    if (m_preset == 3) {
        SetModelStatus(std::string(kSuccessMark) + "Signed in to ChatGPT.", kToneSuccess);
    } else if (!NoKeySelected() && result.key_confirmed) {
        m_keyReplacement = false;
        m_keyConfirmed = true;
        SetModelStatus(std::string(kSuccessMark) + "Connected to " + ProviderLabel() + ".", kToneSuccess);
    } else if (!NoKeySelected()) {
        SetModelStatus(std::string(kSuccessMark) +
                           "Catalog loaded. This service doesn't confirm keys separately; Test model checks it.",
                       kToneSuccess);
    } else {
        std::string base = NormalizedBase(m_baseUrlField->GetValue());
        std::string port;
        const std::string host = vt_providers::HostOfUrl(base);
        const size_t afterScheme = base.find("://");
        std::string hostPort = base.substr(afterScheme == std::string::npos ? 0 : afterScheme + 3);
        hostPort = hostPort.substr(0, hostPort.find_first_of("/?#"));
        // A trailing "]" means a bracketed IPv6 address without a port, such as "[::1]", whose
        // last colon is part of the address. "[::1]:8080" ends in a digit and gives "8080".
        if (const size_t colon = hostPort.rfind(':'); colon != std::string::npos && hostPort.back() != ']')
            port = hostPort.substr(colon + 1);
        // An address without a port shows its scheme's default, 443 for https and 80 for http.
        if (port.empty())
            port = base.rfind("https://", 0) == 0 ? "443" : "80";
        SetModelStatus(std::string(kSuccessMark) + host + ":" + port + " answered. No key used.", kToneSuccess);
    }
    SyncModelText();
    UpdateKeyCard();
    // The list has to be rebuilt before SelectFirstChecked, which reads the new m_listedIds and
    // the tick of each row.
    RefreshModelChecklist();
    SelectFirstChecked();
    UpdateSaveButtons();
    if (!TestHoldsStatus())
        SetFetchStatus(m_fetchedIds.empty() ? "The catalog is empty. Use Edit as text if you know the model ID."
                                            : PickerSummary(m_models));
}

// Called when the connection's settings change. The fetched ids and sizes go, as they describe the
// old server, while the ticked models in m_models stay. A new provider also counts as not
// connected again; a saved one keeps m_connected.
void EndpointEditDialog::InvalidateFetch()
{
    // A fetch of the old connection is not waited for any more.
    ++m_fetchGeneration;
    // True cancels the connection itself, where the other callers here pass false because their
    // fetch has ended or did not start.
    EndFetchWait(true);
    InvalidateTest();
    m_fetchedIds.clear();
    m_fetchedSizes.clear();
    if (m_isNew)
        m_connected = false;
    m_keyConfirmed = false;
    // An empty status means nothing was reported about the old connection yet, so there is no
    // outcome to take back.
    if (m_modelStatus && !m_modelStatus->GetLabel().empty())
        SetModelStatus("Connection changed - not checked yet.", kToneNormal);
    if (!m_isNew)
        SetFetchStatus("Connection changed. Refresh models to check it.");
    RefreshModelChecklist();
    UpdateSaveButtons();
}

int EndpointEditDialog::HighlightedRow() const
{
    if (!m_modelList)
        return -1;
    const int row = m_modelList->GetSelection();
    // The row is checked against m_listedIds because RefreshModelChecklist changes the control
    // first and the ids afterwards, so the two can differ in length in between. Any row outside
    // the ids counts as no highlight.
    return row >= 0 && row < static_cast<int>(m_listedIds.size()) ? row : -1;
}

// Builds the wanted rows from the working models, the catalogue and the search text, then applies
// just the differences to the control. The highlight is carried over by model id, since a row's
// number shifts when the filter or the ticks change.
void EndpointEditDialog::RefreshModelChecklist()
{
    if (!m_modelList)
        return;
    const int previous = HighlightedRow();
    const std::string remembered = previous >= 0 ? m_listedIds[previous] : std::string();
    ChecklistInput input;
    input.models = &m_models;
    m_fetchedRows.Update(m_fetchedIds, m_fetchedNames, m_fetchedSizes);
    input.fetched = &m_fetchedRows;
    input.search = Trim(m_searchField->GetValue());
    Checklist list = BuildModelChecklist(input);
    // Only the rows that changed are replaced: a catalogue has thousands, and a tick or a
    // keystroke changes few of them.
    m_modelList->Freeze();
    // The edits are planned against m_listedRows, so these must match the control row for row.
    // Code that adds or removes rows in the control without updating m_listedRows would make later
    // edits hit the wrong rows.
    const std::vector<ChecklistEdit> edits = PlanChecklistEdits(m_listedRows, list.rows);
    const RowRoom room = MeasureRowRoom();
    if (!edits.empty())
        m_modelList->SetSelection(wxNOT_FOUND);  // no selection event from a removed row
    for (const ChecklistEdit& e : edits) {
        // Clearing at once spares a full replacement the row-by-row deletes. An insert into an
        // empty list also comes here, 0 == 0, and Clear then has nothing to remove.
        if (e.remove == m_modelList->GetCount()) {
            m_modelList->Clear();
        } else {
            // Deletes from the last row back so that the positions still to delete do not move: at
            // = 2 and remove = 3 deletes rows 4, 3 and 2.
            for (size_t k = e.remove; k > 0; --k)
                m_modelList->Delete(static_cast<unsigned>(e.at + k - 1));
        }
        if (e.insert == 0)
            continue;
        wxArrayString texts;
        texts.reserve(e.insert);
        // The control gets the shortened text, while m_listedRows keeps the whole one for
        // refitting and for the tooltip.
        for (size_t k = 0; k < e.insert; ++k)
            texts.Add(FittedRow(list.rows[e.from + k].text, room));
        m_modelList->Insert(texts, static_cast<unsigned>(e.at));
        for (size_t k = 0; k < e.insert; ++k)
            if (list.rows[e.from + k].ticked)  // inserted rows start unticked
                m_modelList->Check(static_cast<unsigned>(e.at + k));
    }
    m_listedRows = std::move(list.rows);
    m_listedIds.clear();
    m_listedIds.reserve(m_listedRows.size());
    int highlight = -1;
    for (size_t i = 0; i < m_listedRows.size(); ++i) {
        m_listedIds.push_back(m_listedRows[i].id);
        if (m_listedRows[i].id == remembered && highlight < 0)
            highlight = static_cast<int>(i);
    }
    // When the remembered model is gone, for instance filtered out by the search, the first row
    // takes the highlight.
    if (highlight < 0 && !m_listedRows.empty())
        highlight = 0;
    if (highlight >= 0)
        m_modelList->SetSelection(highlight);
    m_modelList->Thaw();
    // While the text editor shows, the note explains its line syntax and must not be overwritten.
    if (!m_rawShown)
        SetColumnNote(m_listNote, U8(list.note));
    // Setting the selection from code sends no selection event, so the options are loaded here
    // explicitly.
    LoadModelOptions();
}

EndpointEditDialog::RowRoom EndpointEditDialog::MeasureRowRoom() const
{
    // A GTK check list cannot wrap a row: beside the check box and the row's margins, the text has
    // what is left of the list's width.
    const int checkBox = 3 * m_modelList->GetCharHeight();
    // A letter is at most a W or a line's height wide (a wide script's letters take a square).
    const int widest = std::max(m_modelList->GetTextExtent("W").x, m_modelList->GetCharHeight());
    // With a line height of 17 and a list 320 wide, a row has 320 - 51 = 269 pixels. A list not
    // laid out yet would come out negative and is held at 0.
    return {std::max(0, m_modelList->GetClientSize().x - checkBox), widest};
}

// Cheap tests come first: a list without a usable width gets the whole text, as does a text whose
// letters would fit even at the widest. With 269 pixels and a widest letter of 17, up to 15
// letters pass without being measured. RefitModelRows corrects the rows once the width is known.
wxString EndpointEditDialog::FittedRow(const std::string& text, const RowRoom& room) const
{
    const wxString whole = U8(text);
    // Most rows are short: only a row that might not fit is measured (a catalogue has thousands).
    if (room.width <= m_modelList->GetCharHeight() ||
        static_cast<int>(whole.length()) * room.widestLetter <= room.width ||
        m_modelList->GetTextExtent(whole).x <= room.width)
        return whole;
    size_t fits = 1;
    size_t over = whole.length();
    // A binary search for the longest shortened text that fits. `over` is a length known to be too
    // wide, starting with the whole text measured above, and `fits` is the best so far. For 40
    // letters it tries 20, then 30 or 10, and ends when the two are neighbours. If nothing fits,
    // the length 1 is used.
    while (over - fits > 1) {
        const size_t keep = (fits + over) / 2;
        if (m_modelList->GetTextExtent(U8(ShortenInMiddle(text, keep))).x <= room.width)
            fits = keep;
        else
            over = keep;
    }
    return U8(ShortenInMiddle(text, fits));
}

void EndpointEditDialog::RefitModelRows()
{
    if (!m_modelList)
        return;
    const RowRoom room = MeasureRowRoom();
    m_modelList->Freeze();
    for (size_t i = 0; i < m_listedRows.size() && i < m_modelList->GetCount(); ++i) {
        const wxString fitted = FittedRow(m_listedRows[i].text, room);
        if (m_modelList->GetString(static_cast<unsigned>(i)) != fitted) {
            // The tick is read before the text is replaced and set again after it, so that the row
            // keeps it however the control treats a new string.
            const bool ticked = m_modelList->IsChecked(static_cast<unsigned>(i));
            m_modelList->SetString(static_cast<unsigned>(i), fitted);
            m_modelList->Check(static_cast<unsigned>(i), ticked);
        }
    }
    m_modelList->Thaw();
}

void EndpointEditDialog::ShowWholeRowAsTooltip(wxMouseEvent& event)
{
    // Skipping lets the list go on handling the mouse itself.
    event.Skip();
    const int row = m_modelList->HitTest(event.GetPosition());
    wxString whole;
    if (row >= 0 && static_cast<size_t>(row) < m_listedRows.size()) {
        whole = U8(m_listedRows[row].text);
        // A row that already shows its whole text needs no tooltip.
        if (m_modelList->GetString(static_cast<unsigned>(row)) == whole)
            whole.clear();
    }
    if (whole.empty())
        m_modelList->UnsetToolTip();
    else if (m_modelList->GetToolTipText() != whole)
        m_modelList->SetToolTip(whole);
}

// Ticks or unticks a model in the working list, then brings the model text, the test, the check
// list and the options in line with it. `id` must not refer into m_listedIds:
// RefreshModelChecklist rebuilds that vector and `id` is read again afterwards.
void EndpointEditDialog::SetInPicker(const std::string& id, bool show)
{
    SetModelPickerVisibility(m_models, id, show);
    if (show) {
        if (const auto name = m_fetchedNames.find(id); name != m_fetchedNames.end() && !name->second.empty())
            for (EndpointStore::Model& m : m_models)
                if (m.id == id && m.display_name == PrettyNameFromId(id))
                    m.display_name = name->second;
        ApplyDetectedContext(id);
    }
    SyncModelText();
    InvalidateTest();
    RefreshModelChecklist();
    // The refresh kept the earlier highlight, so it is moved here to the model just changed. If
    // the search hides that model, the highlight stays where it was.
    for (size_t i = 0; i < m_listedIds.size(); ++i)
        if (m_listedIds[i] == id)
            m_modelList->SetSelection(static_cast<int>(i));
    LoadModelOptions();
    // A new provider that has neither connected nor a manual list keeps its current status instead
    // of a summary of its models.
    if (!m_isNew || m_connected || m_manualList)
        SetFetchStatus(PickerSummary(m_models));
}

// Fills in the context size a keyless server reported, for a model that has none of its own (below
// 1). Sizes under 4096 are ignored and large ones are capped: 2048 changes nothing, 131072 is
// taken as it is, and 3000000 becomes 2097152.
void EndpointEditDialog::ApplyDetectedContext(const std::string& id)
{
    if (!NoKeySelected())
        return;
    const auto size = m_fetchedSizes.find(id);
    if (size == m_fetchedSizes.end() || size->second < 4096)
        return;
    for (EndpointStore::Model& m : m_models)
        if (m.id == id && m.context_limit < 1)
            m.context_limit = std::min(size->second, 2097152);
}

// Prefers the first ticked model that the catalogue lists. If row 0 is ticked but missing from the
// catalogue and row 3 is ticked and listed, row 3 is highlighted. With no ticked row the highlight
// stays as the refresh left it.
void EndpointEditDialog::SelectFirstChecked()
{
    int first = -1, firstFetched = -1;
    for (size_t i = 0; i < m_listedIds.size(); ++i) {
        if (!m_modelList->IsChecked(static_cast<unsigned>(i)))
            continue;
        if (first < 0)
            first = static_cast<int>(i);
        if (firstFetched < 0 &&
            std::find(m_fetchedIds.begin(), m_fetchedIds.end(), m_listedIds[i]) != m_fetchedIds.end())
            firstFetched = static_cast<int>(i);
    }
    const int row = firstFetched >= 0 ? firstFetched : first;
    if (row >= 0) {
        m_modelList->SetSelection(row);
        m_modelList->EnsureVisible(row);
    }
    LoadModelOptions();
}

// Fills the option controls from the highlighted model. The controls take input just for a ticked
// row; while the text editor shows, no row counts as highlighted and they are all disabled.
void EndpointEditDialog::LoadModelOptions()
{
    const int row = m_rawShown ? -1 : HighlightedRow();
    const std::string id = row >= 0 ? m_listedIds[row] : std::string();
    const bool ticked = row >= 0 && m_modelList->IsChecked(row);
    // This runs after every refresh, so a test result is made stale here only when the highlight
    // moved to another model.
    if (id != m_optionsModel) {
        m_optionsModel = id;
        InvalidateTest();
    }
    UpdateSaveButtons();
    // While this is set, SaveModelOptions returns at once, so half-filled controls cannot be
    // written back into the model.
    m_optionsLoading = true;
    m_modelNameField->Enable(ticked);
    m_contextField->Enable(ticked);
    m_agentTools->Enable(ticked);
    m_generateImages->Enable(ticked && m_preset != 3);
    EnableTestButton(ticked);
    m_optionsCaption->SetLabel(row >= 0 ? U8(id) : wxString("SELECTED MODEL"));
    // Defaults go in first, so a row without a ticked entry in m_models does not show the values
    // of the model highlighted before it.
    m_modelNameField->ChangeValue(wxString());
    m_contextField->ChangeValue(wxString());
    m_agentTools->SetValue(true);
    m_generateImages->SetValue(false);
    if (row >= 0) {
        for (const EndpointStore::Model& m : m_models) {
            if (m.id == id && m.show_in_picker) {
                m_modelNameField->ChangeValue(U8(m.display_name));
                m_contextField->ChangeValue(U8(FormatContextTokens(m.context_limit)));
                m_agentTools->SetValue(!m.no_tools);
                m_generateImages->SetValue(m.image_output);
                // Narrows the enabling done above: an image model is asked without tools, so its
                // tools box is locked.
                m_agentTools->Enable(ticked && !m.image_output);
                break;
            }
        }
    }
    std::string note;
    if (row >= 0) {
        if (const auto size = m_fetchedSizes.find(id); size != m_fetchedSizes.end())
            note = (NoKeySelected() ? "Read from the server: " : "Provider lists ") + FormatContextTokens(size->second) +
                   ".";
        if (!ticked)
            note = "Tick the model to set its options.";
        else if (note.empty())
            note = NoKeySelected() ? "Empty uses the 256K remote default. Set the server's window."
                                   : "Empty uses the 256K default, a cost ceiling.";
    }
    SetColumnNote(m_contextNote, U8(note));
    // Also takes back the error colour that SaveModelOptions gives this note for an unusable size.
    m_contextNote->SetForegroundColour(Colour(8));
    m_optionsLoading = false;
    UpdateToolsNote(id);
}

void EndpointEditDialog::UpdateToolsNote(const std::string& id)
{
    std::string note = "Agent tools are offered when Agent mode is on. Image models use a separate, tools-free request.";
    if (m_preset == 3) {
        note = "Runs through OpenAI Responses: tools and reasoning work together. Image generation isn't available here.";
    } else if (!id.empty() && DetectPreset(Trim(m_baseUrlField->GetValue()), EndpointStore::AuthScheme::kBearer) == 0 &&
               !m_generateImages->GetValue()) {
        // The path is resolved with the model's id because it can differ from model to model on
        // the same address.
        if (vt_providers::IsResponsesPath(vt_responses::ResolveChatPath(Trim(m_baseUrlField->GetValue()),
                                                                         Trim(m_chatPathField->GetValue()), id)))
            note = "Routed through OpenAI Responses: tools and reasoning work together at any /think level.";
    }
    m_toolsNoteText = U8(note);
    WrapColumnNotes(true);
}

// Wraps the right column's notes from their stored unwrapped texts. Without `force` it does
// nothing while the width is unchanged, which also keeps the layouts at its end from setting off
// further ones; a changed text needs `force`, as the width alone would not show the change.
void EndpointEditDialog::WrapColumnNotes(bool force)
{
    wxStaticText* any = m_toolsNote ? m_toolsNote : TestNote();
    if (!any)
        return;
    const int column = any->GetParent()->GetClientSize().GetWidth();
    // A column of 400 wraps at 360; one still under 140 is taken as not laid out and wraps at 520.
    const int width = column < 140 ? 520 : column - 40;  // before the first layout: the usual column
    if (!force && width == m_notesWrapWidth)
        return;
    m_notesWrapWidth = width;
    for (auto [note, text] : {std::pair{m_toolsNote, &m_toolsNoteText}, std::pair{TestNote(), &m_testNoteText},
                              std::pair{m_contextNote, &m_contextNoteText}, std::pair{m_listNote, &m_listNoteText},
                              std::pair{m_modelStatus, &m_modelStatusText}}) {
        if (!note)
            continue;
        // Wrap puts line breaks into the label itself, so the whole text is set again first;
        // otherwise the breaks of the old width would stay.
        note->SetLabel(*text);
        note->Wrap(width);
    }
    // A note that wraps to more lines needs the whole dialog laid out again to get their height.
    any->GetParent()->InvalidateBestSize();
    // The layout goes from the inside out: the notes' panel, then the scrolling column and its
    // scroll range, then the dialog.
    any->GetParent()->Layout();
    m_rightColumn->Layout();
    m_rightColumn->FitInside();
    Layout();
}

// Serves the list note and the context note: any label other than m_listNote has its text stored
// as the context note's.
void EndpointEditDialog::SetColumnNote(wxStaticText* note, const wxString& text)
{
    wxString& stored = note == m_listNote ? m_listNoteText : m_contextNoteText;
    // An unchanged text skips the costly relayout, unless the label is still empty.
    if (stored == text && note->GetLabel() != wxString())
        return;
    stored = text;
    WrapColumnNotes(true);
}

// Writes the option controls back to the highlighted ticked model. A size that cannot be read
// leaves the old context limit and turns the note red, while the name and the boxes are still
// saved.
void EndpointEditDialog::SaveModelOptions()
{
    const int row = HighlightedRow();
    if (m_optionsLoading || row < 0 || !m_modelList->IsChecked(row))
        return;
    int size = 0;
    const bool ok = ParseContextTokens(Trim(m_contextField->GetValue()), size);
    // A reference into m_listedIds, so the check list must not be refreshed before its last use
    // below.
    const std::string& id = m_listedIds[row];
    const std::string name = Trim(m_modelNameField->GetValue());
    for (EndpointStore::Model& m : m_models) {
        if (m.id != id)
            continue;
        // An emptied name falls back to the one derived from the id, so the model is not left
        // nameless.
        m.display_name = name.empty() ? PrettyNameFromId(id) : name;
        m.no_tools = !m_agentTools->GetValue();
        m.image_output = m_generateImages->GetValue();
        if (ok)
            m.context_limit = size;
    }
    m_agentTools->Enable(!m_generateImages->GetValue());
    if (!ok) {
        SetColumnNote(m_contextNote, "Use a number from 4096 to 2M, such as 131072 or 128K.");
        m_contextNote->SetForegroundColour(ToneColour(kToneError));
    } else {
        m_contextNote->SetForegroundColour(Colour(8));
    }
    SyncModelText();
    InvalidateTest();
    UpdateToolsNote(id);
    UpdateSaveButtons();
}

void EndpointEditDialog::SyncModelText()
{
    if (!m_modelText)
        return;
    // The flag marks the text as written by the editor, so it does not count as the user's edit,
    // which ToggleRawEditor would merge back.
    m_rawLoading = true;
    m_modelText->ChangeValue(U8(ModelsToText(m_models)));
    m_rawLoading = false;
}

void EndpointEditDialog::ToggleRawEditor()
{
    // Edited text is merged before the switch, so that the refresh below already lists the merged
    // models. Text that was not edited is not parsed at all.
    if (m_rawShown && m_rawEdited) {
        MergePickerModels(m_models, ParseModelsText(m_modelText->GetValue().utf8_string()));
        m_rawEdited = false;
    }
    // Flipped before the refresh, since RefreshModelChecklist and LoadModelOptions both read it to
    // choose the note and to disable the options.
    m_rawShown = !m_rawShown;
    m_modelList->Show(!m_rawShown);
    m_modelText->Show(m_rawShown);
    m_searchField->Enable(!m_rawShown);
    m_editAsText->SetLabel(m_rawShown ? "Show model list" : "Edit as text");
    // The longer label takes the width it needs: the button would keep the old one and cut it.
    VtFitToLabel(m_editAsText, 0, m_editAsText->GetMinSize().y);
    if (m_rawShown)
        SetColumnNote(m_listNote, "id = \"name\"   [image]   [text]   [no-tools]   - one model per line");
    // On the way back to the list this also replaces the syntax note with the list's own.
    RefreshModelChecklist();
    m_editAsText->GetParent()->Layout();
    Layout();
    if (m_rawShown)
        m_modelText->SetFocus();
}
