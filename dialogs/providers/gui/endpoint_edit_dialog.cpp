// The provider editor's frame: construction, the presets row, both panes' controls, sizing,
// colours, loading a record into the fields, and the footer and title that follow the state.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/wrapsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/gui/os_services.h"
#include "ui/transcript/gui/scroll_rail.h"
#include "inference/chatgpt_auth.h"
#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"

const char* const kFailureMark = "\u2717 ";
const char* const kSuccessMark = "\u2713 ";
const char* const kNoThreadText =
    "Could not start: the system would not give Vantorell another thread. Close some programs, then try again. "
    "Nothing you typed was lost.";

VtModelCheckList::~VtModelCheckList() = default;

namespace {

using vt_dialog_look::Family;
using vt_provider_texts::Trim;
using vt_provider_texts::U8;

// The index picks a pointer to a ThemeData member from ColourRoles, and that member is read from
// `theme`. The index is not checked, so it has to lie inside that list.
wxColour Role(const ThemeData& theme, size_t index) { return theme.*ThemeData::ColourRoles()[index]; }

// Preset buttons in row order.
constexpr int kPresetOrder[] = {4, 1, 0, 3, 2};
// Indexed by preset number, not by place in the row: the row starts with preset 4, "Local server",
// followed by 1, "OpenRouter". Numbers outside 0 to 4 are not checked.
const char* PresetLabel(int preset)
{
    static const char* kLabels[] = {"OpenAI", "OpenRouter", "Custom", "ChatGPT plan", "Local server"};
    return kLabels[preset];
}

// The width of the work area of the display `window` is on (0 when it cannot be told).
int DisplayWidth(wxWindow* window)
{
    // No window, or one that lies on no display, gives 0, which EditorPoints then receives as the
    // width.
    const int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    return index == wxNOT_FOUND ? 0 : wxDisplay(static_cast<unsigned>(index)).GetClientArea().GetWidth();
}

// The model pane of a plan provider that cannot sign in on this system.
constexpr char kPlanBlockedModelStatus[] = "Not available on Linux. Use an API key endpoint instead.";

}  // namespace

int EndpointEditDialog::DetectPreset(const std::string& baseUrl, EndpointStore::AuthScheme auth)
{
    return DetectProviderPreset(baseUrl, auth);
}

// `theme`, `secrets` and `endpoints` are kept as pointers, so they have to outlive the dialog.
// Members are built in the order the class declares them, and m_alive has to come before the
// request objects that are handed it.
EndpointEditDialog::EndpointEditDialog(wxWindow* parent, const wxString& title, const EndpointStore::Endpoint& record,
                                       SecretsStore* secrets, const ThemeData& theme, bool isNew,
                                       EndpointStore* endpoints, const std::string& modelToFocus, int preset)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_title(title),
      m_isNew(isNew),
      m_theme(&theme),
      m_endpoints(endpoints),
      m_secrets(secrets),
      m_extraHeaders(record.extra_headers),
      m_models(record.models),
      m_alive(vantorell_ui_event_post::MakeAliveFlag()),
      m_fetchRequests(this, m_alive),
      m_scan(this, m_alive),
      m_test(this, m_alive),
      m_plan(this, m_alive),
      m_retry(this)
{
    VtKeepKeyboardFocus(this);
    SetBackgroundColour(Role(theme, 5));
    if (m_secrets)
        m_keyRows = m_secrets->ListConnections();
    // Filled only when the store already holds the record; an empty m_storedId means a provider
    // not saved yet.
    if (m_endpoints && m_endpoints->FindEndpoint(record.id))
        m_storedId = record.id;
    // Set before any control is created, because child windows take over the font their parent has
    // at that moment.
    SetFont(wxFont(wxFontInfo(vt_provider_texts::EditorPoints(DisplayWidth(parent)))));
    // A preset asked for by the caller wins, and a negative number means none was. After that the
    // ChatGPT sign-in decides, and only then the address.
    m_preset = preset >= 0 ? preset
               : record.auth_scheme == EndpointStore::AuthScheme::kChatGpt ? 3
                                                                          : DetectPreset(record.base_url, record.auth_scheme);

    auto* column = new wxBoxSizer(wxVERTICAL);
    BuildPresetsRow(column);
    column->Add(vt_dialog_look::MakeHairline(this, theme), 0, wxEXPAND | wxTOP, 12);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    // BuildLeftPane and BuildRightPane also create the scroll rails, so each rail can be added
    // only after its pane has been built.
    body->Add(BuildLeftPane(this), 0, wxEXPAND);
    body->Add(m_leftRail, 0, wxEXPAND);
    auto* divider = new VtNoFocusPanel(this, wxSize(1, -1));
    divider->SetBackgroundColour(Role(theme, 13));
    body->Add(divider, 0, wxEXPAND);
    body->Add(BuildRightPane(this, modelToFocus), 1, wxEXPAND);
    body->Add(m_rightRail, 0, wxEXPAND);
    column->Add(body, 1, wxEXPAND);
    column->Add(vt_dialog_look::MakeHairline(this, theme), 0, wxEXPAND);

    m_footer = new wxBoxSizer(wxHORIZONTAL);
    m_fetchStatus = new wxStaticText(this, wxID_ANY, wxString());
    m_detailsButton = vt_dialog_look::MakeFlatButton(this, wxID_ANY, "Details...", theme, Family::Providers);
    m_detailsButton->Hide();
    m_cancelButton = vt_dialog_look::MakeFlatButton(this, wxID_CANCEL, "Cancel", theme, Family::Providers);
    m_saveButton = vt_dialog_look::MakeFlatButton(this, wxID_SAVE, "Save", theme, Family::Providers);
    m_saveButton->SetToolTip("Save the checked models and connection without changing the current chat's model");
    m_mainButton = vt_dialog_look::MakeAccentButton(this, wxID_OK, "Connect", theme, Family::Providers);
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    statusRow->Add(m_fetchStatus, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    statusRow->Add(m_detailsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    for (wxButton* b : {m_cancelButton, m_saveButton})
        buttonRow->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    buttonRow->Add(m_mainButton, 0, wxALIGN_CENTER_VERTICAL);
    // The two sizer items are kept because FitFooterStatus changes their flags when the status
    // moves above the buttons.
    m_footerStatus = m_footer->Add(statusRow, 1, wxALIGN_CENTER_VERTICAL);
    m_footerButtons = m_footer->Add(buttonRow, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(m_footer, 0, wxEXPAND | wxALL, 12);
    SetSizer(column);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skip lets the dialog's normal sizer layout run as well. The left pane is fitted before
        // the footer so that both follow the new width.
        event.Skip();
        FitPanes();
        FitFooterStatus();
    });

    m_detailsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        VtShowMessageBox(U8(m_lastFetchStatus), "Connection details", wxOK | wxICON_INFORMATION, this);
    });
    m_saveButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveOnly(); });
    m_mainButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });

    m_loadedChatGptAccount = record.chatgpt_account;
    // Loading an unsaved record empties m_storedId. A new provider that starts from a stored
    // record is loaded as unsaved, so the id is put back afterwards and UpdateTitle can still tell
    // that the record exists.
    const std::string storedId = m_storedId;
    LoadEndpointFields(record, !storedId.empty() && !m_isNew);
    m_storedId = storedId;  // a new provider may start from a saved record's copy
    // An existing provider's id stays locked even if the store no longer has it. A new one starts
    // unlocked, so typing a name can still write the id.
    m_idLocked = !m_isNew;
    SetFetchStatus(!m_isNew            ? std::string()
                   : m_preset == 4       ? "Pick a server, or type its address and press Connect."
                   : PlanSignInBlocked() ? PlanSignInNeededText()
                                         : "Connect to check the connection and load models.");
    UpdatePresetButtons();
    UpdateTitle();
    SizeToDisplay();
    Layout();
    m_mainButton->SetDefault();
    // Comes after every control has been made, because it walks the window tree and then recolours
    // single controls.
    ApplyColours();

    // First action, after the dialog has been painted.
    if (!m_isNew) {
        // Without a usable key a fetch has nothing to sign in with, so the dialog asks for the key
        // instead of starting one.
        if (!NoKeySelected() && EffectiveApiKey().empty()) {
            SetModelStatus(std::string(kFailureMark) + "No saved key for this connection. Paste one on the left.",
                           kToneError);
        } else {
            SetModelStatus("Loading the model catalog...", kToneNormal);
            // CallAfter holds the fetch back until the event loop runs, after the constructor has
            // returned. A fetch started in the meantime is left to finish.
            CallAfter([this] {
                if (!m_fetchRunning)
                    OnFetchModels();
            });
        }
    } else {
        SetModelStatus(m_preset == 4         ? "Models show up here once a server answers."
                       : PlanSignInBlocked() ? kPlanBlockedModelStatus
                                             : "Connect to load the model catalog.",
                       kToneNormal);
        // A new Local server looks for running servers by itself, so the user may not have to type
        // an address.
        if (m_preset == 4)
            CallAfter([this] { StartLocalScan(false); });
    }
    UpdateSaveButtons();
}

EndpointEditDialog::~EndpointEditDialog()
{
    // Scan, retry timer, fetch and sign-in are stopped before the alive flag is cleared. The
    // request objects share that flag, so clearing it marks the dialog as gone for results still
    // on their way.
    StopLocalScan();
    PauseRetry();
    EndFetchWait(true);
    CancelChatGptSignIn();
    vantorell_ui_event_post::ClearAliveFlag(m_alive);
}

void EndpointEditDialog::SetThreadStarter(const vt::WorkerRequests::ThreadStarter& starter)
{
    // Hands the same starter to the fetch, scan, test and sign-in requests, so none goes on
    // creating threads in the old way.
    for (vt::WorkerRequests* requests :
         {&m_fetchRequests, &m_scan.m_scanRequests, &m_test.m_testRequests, &m_plan.m_signInRequests})
        requests->SetThreadStarter(starter);
}

wxStaticText* EndpointEditDialog::MakeCaption(wxWindow* parent, const wxString& text)
{
    auto* caption = new wxStaticText(parent, wxID_ANY, text);
    caption->SetFont(wxFont(wxFontInfo(9).Weight(600)));
    // Remembered so that ApplyColours can give captions their own colour after the recursive pass
    // has painted all text alike.
    m_captions.push_back(caption);
    return caption;
}

void EndpointEditDialog::BuildPresetsRow(wxSizer* column)
{
    // The row wraps in a narrow window rather than pushing a provider past the dialog's edge.
    auto* row = new wxWrapSizer(wxHORIZONTAL);
    auto* caption = MakeCaption(this, "PROVIDER");
    row->Add(caption, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 14);
    for (int preset : kPresetOrder) {
        auto* button = new wxButton(this, wxID_ANY, PresetLabel(preset), wxDefaultPosition, wxDefaultSize,
                                    wxBORDER_NONE);
        button->SetFont(wxFont(wxFontInfo(10).Weight(600)));
        // The width is measured from the label in the bold font just set, plus 28 px of padding.
        // Measuring before SetFont would use the width of the old font.
        button->SetMinSize(wxSize(button->GetTextExtent(PresetLabel(preset)).GetWidth() + 28, 30));
        button->Bind(wxEVT_BUTTON, [this, preset](wxCommandEvent&) { SeedFromPreset(preset); });
        row->Add(button, 0, wxALL, 3);
        m_presetButtons.emplace_back(preset, button);
    }
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 16);
}

wxButton* EndpointEditDialog::PresetButton(int preset) const
{
    // A plain search, as the row holds five buttons. A preset that has no button gives null, so
    // the caller has to check.
    for (const auto& [p, b] : m_presetButtons)
        if (p == preset)
            return b;
    return nullptr;
}

wxWindow* EndpointEditDialog::BuildLeftPane(wxWindow* parent)
{
    // A pane (FitPanes sets its width) holding a column that scrolls: the Advanced section and the
    // plan section can make it taller than the dialog. The overlay rail stands in for the column's
    // own scrollbar and keeps the column filling the pane.
    auto* host = m_leftHost = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(m_leftWidth, -1), wxBORDER_NONE);
    host->SetMinSize(wxSize(m_leftWidth, 1));  // the column scrolls, so the pane needs no height of its own
    host->SetBackgroundColour(Colour(5));
    auto* scroller = new wxScrolledWindow(host, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    scroller->SetBackgroundColour(Colour(5));
    // A horizontal rate of 0 means the column does not scroll sideways, so its texts have to wrap
    // to the pane; see SetPaneText.
    scroller->SetScrollRate(0, 12);
    vt_dialog_look::KeepFocusInView(scroller);
    m_leftColumn = scroller;
    m_leftRail = new VtScrollRail(this, host, scroller, scroller, [this] { return *m_theme; });
    m_leftRail->backgroundRole = ThemeData::ColourRoles()[5];
    m_leftRail->ApplyTheme();
    // The scroller is not in a sizer of the host, so a resize of the host is passed on to it by
    // hand.
    host->Bind(wxEVT_SIZE, [scroller](wxSizeEvent& event) {
        event.Skip();
        scroller->SendSizeEvent();
    });
    // The controls live on one panel, the scrolled window's only child: a scroll moves that
    // panel alone and never a hidden control, which GTK refuses to place.
    auto* pane = m_leftContent = new wxPanel(scroller, wxID_ANY);
    pane->SetBackgroundColour(Colour(5));
    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(pane, 0, wxEXPAND);
    scroller->SetSizer(whole);
    auto* col = new wxBoxSizer(wxVERTICAL);
    auto caption = [&](const wxString& text) { return MakeCaption(pane, text); };
    col->AddSpacer(16);

    // Servers found on this computer (a new Local server only).
    BuildScanSection(pane, col);

    // Address, and the retry panel of a keyless server that does not answer.
    m_addressCaption = caption("BASE URL");
    col->Add(m_addressCaption, 0, wxBOTTOM, 4);
    m_baseUrlField = new wxTextCtrl(pane, wxID_ANY);
    m_baseUrlField->SetHint("http://127.0.0.1:8080");
    VtSetAccessibleName(m_baseUrlField, "Base URL", VtAccessibleRole::kText);
    col->Add(m_baseUrlField, 0, wxEXPAND | wxBOTTOM, 10);
    col->Add(BuildRetryPanel(pane), 0, wxEXPAND | wxBOTTOM, 12);

    col->Add(BuildKeySection(pane), 0, wxEXPAND | wxBOTTOM, 14);
    col->Add(BuildPlanSection(pane), 0, wxEXPAND | wxBOTTOM, 14);
    col->Add(caption("NAME IN THE PICKER"), 0, wxBOTTOM, 4);
    m_nameField = new wxTextCtrl(pane, wxID_ANY);
    VtSetAccessibleName(m_nameField, "Name in the picker", VtAccessibleRole::kText);
    col->Add(m_nameField, 0, wxEXPAND | wxBOTTOM, 14);
    col->Add(BuildAdvancedPane(pane), 0, wxEXPAND | wxBOTTOM, 16);
    // One margin at both sides for everything in the column.
    auto* margins = new wxBoxSizer(wxVERTICAL);
    margins->Add(col, 1, wxEXPAND | wxLEFT | wxRIGHT, 16);
    pane->SetSizer(margins);

    m_baseUrlField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // What was learnt from the old address no longer holds: the chosen server, the retry
        // panel, the listed models and the fetch are all dropped. Loading a record uses
        // ChangeValue and skips this, otherwise it would throw away the models it had just loaded.
        ClearServerChoice();
        HideRetry();
        ForgetListedModels();
        InvalidateFetch();
        UpdateResolvedUrl();
    });
    m_keySetField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // Another key set means other key names, so the choices are rebuilt before the card is
        // drawn. Typing here also ends the link to the id, and a confirmation given for the old
        // key does not carry over.
        if (m_rebuildingKeys)
            return;
        m_keySetFollowsId = false;
        m_keyHostConfirmed.clear();
        InvalidateFetch();
        RebuildKeyChoices();
        m_keyReplacement = false;
        UpdateKeyCard();
    });
    m_keyNameField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (m_rebuildingKeys)
            return;
        // Same as for the key set, except that the choices stay: the names on offer depend on the
        // set and not on the name typed.
        m_keyHostConfirmed.clear();
        InvalidateFetch();
        m_keyReplacement = false;
        UpdateKeyCard();
    });
    m_idField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // An id typed by hand is final, and later changes of the name no longer overwrite it. The
        // key set may still follow it.
        m_idLocked = true;
        FollowIdWithKeySet();
    });
    m_nameField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!m_idLocked && m_isNew) {
            // ChangeValue keeps the id's own handler from running, which would lock the id after
            // the first letter of the name. The key set therefore has to be updated by the call
            // that follows.
            m_idField->ChangeValue(U8(vt_provider_texts::IdFromName(vt_provider_texts::Trim(m_nameField->GetValue()))));
            FollowIdWithKeySet();
        }
        UpdateTestNote();
    });
    return host;
}

wxWindow* EndpointEditDialog::BuildRightPane(wxWindow* parent, const std::string& modelToFocus)
{
    // It scrolls when the window is too small for it, so the model list keeps its rows and no
    // note is squeezed or cut; as on the left, the themed rail stands in for its own scrollbar.
    // It takes the width the window leaves it: its content asking for more would widen the whole
    // dialog past a small screen and push the footer's buttons off its edge.
    auto* host = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    host->SetMinSize(wxSize(240, 160));
    auto* scroller = m_rightColumn = new wxScrolledWindow(host, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    scroller->SetScrollRate(12, 12);
    scroller->SetBackgroundColour(Colour(5));
    vt_dialog_look::KeepFocusInView(scroller);
    m_rightRail = new VtScrollRail(this, host, scroller, scroller, [this] { return *m_theme; });
    m_rightRail->backgroundRole = ThemeData::ColourRoles()[5];
    m_rightRail->ApplyTheme();
    host->Bind(wxEVT_SIZE, [scroller](wxSizeEvent& event) {
        event.Skip();
        scroller->SendSizeEvent();
    });
    // As on the left, the controls live on one panel, the scrolled window's only child: a scroll
    // moves that panel alone and never a hidden control, which GTK refuses to place.
    auto* pane = new wxPanel(scroller, wxID_ANY);
    pane->SetBackgroundColour(Colour(5));
    auto* whole = new wxBoxSizer(wxVERTICAL);
    // Unlike the left column, the panel is stretched to the scroller's height, which is what lets
    // the model list grow with the window.
    whole->Add(pane, 1, wxEXPAND);
    scroller->SetSizer(whole);
    auto* col = new wxBoxSizer(wxVERTICAL);
    // Wrapped to the column like the notes below, so a narrow window still shows it whole.
    m_modelStatus = new wxStaticText(pane, wxID_ANY, wxString());
    col->Add(m_modelStatus, 0, wxBOTTOM, 8);
    // The search field has the column's width to itself; the list's buttons sit under the list.
    m_searchField = new wxTextCtrl(pane, wxID_ANY, U8(modelToFocus));
    m_searchField->SetHint("Search models");
    VtSetAccessibleName(m_searchField, "Search models", VtAccessibleRole::kText);
    m_searchField->SetToolTip("Search models by name or id");
    col->Add(m_searchField, 0, wxEXPAND | wxBOTTOM, 8);
    m_refreshButton = vt_dialog_look::MakeFlatButton(pane, wxID_ANY, "Refresh models", *m_theme, Family::Providers, 26);
    m_modelList = new VtModelCheckList(pane, wxID_ANY, wxDefaultPosition, wxSize(-1, 150));
    // Ids at a list's size rather than the dialog's: a provider's ids run long.
    m_modelList->SetFont(wxFont(wxFontInfo(10)));
    // A minimum of its own: the list's best size measures every row, thousands in a catalogue,
    // at each relayout.
    m_modelList->SetMinSize(wxSize(160, 150));
    VtSetAccessibleName(m_modelList, "Models", VtAccessibleRole::kList);
    // Rows are fitted to the list's width: again when it changes, and a shortened row shows whole
    // under the pointer.
    m_modelList->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Refitted after the size event is over, when the list has its final width.
        CallAfter([this] { RefitModelRows(); });
    });
    m_modelList->Bind(wxEVT_MOTION, &EndpointEditDialog::ShowWholeRowAsTooltip, this);
    col->Add(m_modelList, 1, wxEXPAND);
    // Takes the same place and stretch as the list, which it replaces while the ids are edited as
    // text. Long ids stay on one line each, since a line is an id.
    m_modelText = new wxTextCtrl(pane, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 150),
                                 wxTE_MULTILINE | wxTE_DONTWRAP);
    m_modelText->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
    m_modelText->Hide();
    VtSetAccessibleName(m_modelText, "Model IDs, one per line", VtAccessibleRole::kText);
    col->Add(m_modelText, 1, wxEXPAND);
    m_listNote = new wxStaticText(pane, wxID_ANY, wxString());
    m_notes.push_back(m_listNote);
    col->Add(m_listNote, 0, wxTOP, 4);
    m_editAsText = vt_dialog_look::MakeFlatButton(pane, wxID_ANY, "Edit as text", *m_theme, Family::Providers, 26);
    auto* listButtons = new wxWrapSizer(wxHORIZONTAL);  // one under the other in a narrow column
    listButtons->Add(m_refreshButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxBOTTOM, 8);
    listButtons->Add(m_editAsText, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 8);
    col->Add(listButtons, 0, wxEXPAND | wxTOP, 4);
    col->Add(vt_dialog_look::MakeHairline(pane, *m_theme), 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
    m_optionsCaption = MakeCaption(pane, "SELECTED MODEL");
    col->Add(m_optionsCaption, 0, wxBOTTOM, 6);
    // Each caption above its field, the name's field as wide as the column: side by side they
    // squeeze the name's field below its hint in a narrow window.
    m_modelNameField = new wxTextCtrl(pane, wxID_ANY);
    m_modelNameField->SetHint("Name in the picker");
    VtSetAccessibleName(m_modelNameField, "Display name", VtAccessibleRole::kText);
    m_contextField = new wxTextCtrl(pane, wxID_ANY);
    VtSetAccessibleName(m_contextField, "Context limit", VtAccessibleRole::kText);
    // Wide enough for the "256K default" hint plus 40 px for the field's borders and some air.
    m_contextField->SetMinSize(wxSize(m_contextField->GetTextExtent("256K default").x + 40, -1));
    m_contextField->SetToolTip("Tokens Vantorell budgets for this model: 131072 or 128K. Leave empty for the 256K "
                               "remote default.");
    col->Add(MakeCaption(pane, "DISPLAY NAME"), 0, wxBOTTOM, 6);
    col->Add(m_modelNameField, 0, wxEXPAND | wxBOTTOM, 10);
    col->Add(MakeCaption(pane, "CONTEXT LIMIT"), 0, wxBOTTOM, 6);
    col->Add(m_contextField, 0);
    m_contextNote = new wxStaticText(pane, wxID_ANY, wxString());
    col->Add(m_contextNote, 0, wxTOP, 4);
    // Rows that wrap rather than squeeze a control when the pane is narrow.
    auto* boxes = new wxWrapSizer(wxHORIZONTAL);
    m_agentTools = new wxCheckBox(pane, wxID_ANY, "Agent tools");
    m_generateImages = new wxCheckBox(pane, wxID_ANY, "Generate images");
    boxes->Add(m_agentTools, 0, wxRIGHT, 18);
    boxes->Add(m_generateImages);
    col->Add(boxes, 0, wxTOP, 8);
    m_toolsNote = new wxStaticText(pane, wxID_ANY, wxString());
    m_notes.push_back(m_toolsNote);
    col->Add(m_toolsNote, 0, wxTOP, 6);
    BuildTestRow(pane, col);
    // The notes wrap again once the toolkit has placed everything: a layout of the whole dialog
    // from inside its own placing would give a scrollbar a size below nothing.
    pane->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Several size events in a row lead to one rewrap. The flag is cleared before the
        // wrapping, so a size event that the wrapping itself causes can ask for another pass.
        if (!m_rewrapPending) {
            m_rewrapPending = true;
            CallAfter([this] {
                m_rewrapPending = false;
                WrapColumnNotes(false);
            });
        }
    });
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(col, 1, wxEXPAND | wxALL, 16);
    pane->SetSizer(outer);

    m_modelList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { LoadModelOptions(); });
    m_modelList->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent& e) {
        const int i = e.GetInt();
        // The row number indexes m_listedIds and m_listedRows alike, which relies on the two
        // having one entry per shown row.
        if (i >= 0 && i < static_cast<int>(m_listedIds.size())) {
            m_listedRows[i].ticked = m_modelList->IsChecked(i);  // the click ticked the shown row
            const std::string id = m_listedIds[i];  // a copy: the refill rewrites the list
            SetInPicker(id, m_listedRows[i].ticked);
        }
    });
    m_searchField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { RefreshModelChecklist(); });
    m_modelText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // Text put in by the program sets m_rawLoading around the change, so only typing marks the
        // list as edited and discards the test.
        if (m_rawLoading)
            return;
        m_rawEdited = true;
        InvalidateTest();
    });
    m_editAsText->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleRawEditor(); });
    m_refreshButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFetchModels(); });
    m_modelNameField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SaveModelOptions(); });
    m_contextField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SaveModelOptions(); });
    for (wxCheckBox* box : {m_agentTools, m_generateImages})
        box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SaveModelOptions(); });
    return host;
}

void EndpointEditDialog::SizeToDisplay()
{
    // The dialog has no settled position yet, so the parent decides which display counts. Without
    // a known display the size stays 940 by 680.
    const int index = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    wxSize size(940, 680);
    if (index != wxNOT_FOUND) {
        const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
        const vt_provider_texts::Extent fit = vt_provider_texts::EditorSize(area.GetWidth(), area.GetHeight());
        size = wxSize(fit.width, fit.height);
    }
    SetSize(size);
    // The minimum never exceeds the starting size. On a display that allows 700 px of width the
    // minimum is 700, not 760; otherwise the dialog would be forced past the screen's edge.
    SetMinSize(wxSize(std::min(size.GetWidth(), 760), std::min(size.GetHeight(), 520)));
    FitPanes();
}

void EndpointEditDialog::FitPanes()
{
    if (!m_leftHost)
        return;
    // Two fifths of the width, at least 316 px where that leaves the model list room for an id
    // ("anthropic/claude-sonnet-4.6"); a narrower dialog gives the list all but the least its
    // own rows take.
    const int client = GetClientSize().x;
    // At 1100 px two fifths are 440, cut to 380; at 940 they are 376 and stay. At 760 they are
    // 304, raised to 316. At 600 nine twentieths are 270, which becomes the lower bound as long as
    // kLeastLeftPane is not above it. That constant must stay at or below 316, because std::clamp
    // needs its bounds in order.
    const int width = std::clamp(client * 2 / 5, std::clamp(client * 9 / 20, kLeastLeftPane, 316), 380);
    // Nothing is rewrapped when the width is unchanged. This also ends the circle in which the
    // relayout below raises another size event.
    if (width == m_leftWidth && m_leftHost->GetMinSize().x == width)
        return;
    m_leftWidth = width;
    m_leftHost->SetMinSize(wxSize(width, 1));
    WrapPaneTexts();
}

void EndpointEditDialog::SetPaneText(wxStaticText* label, const wxString& text, int inset)
{
    // Each label has one entry, found by its pointer, so setting a text again replaces the old
    // one. A label registered here must therefore not be destroyed while the dialog still rewraps.
    auto found =
        std::find_if(m_paneTexts.begin(), m_paneTexts.end(), [label](const PaneText& t) { return t.label == label; });
    if (found == m_paneTexts.end())
        found = m_paneTexts.insert(m_paneTexts.end(), PaneText{label, text, inset});
    found->text = text;
    found->inset = inset;
    // Wrap writes its line breaks into the label, so wrapping has to start again from the full
    // text or the old breaks would remain. With a pane of 316 and an inset of 20 the lines are 256
    // px wide, and 60 px is the floor.
    label->SetLabel(text);
    label->Wrap(std::max(60, m_leftWidth - 40 - inset));
}

void EndpointEditDialog::WrapPaneTexts()
{
    // Loops over a copy, because SetPaneText writes to the entries it is given. The one relayout
    // after the loop serves all labels.
    for (const PaneText& t : std::vector<PaneText>(m_paneTexts))
        SetPaneText(t.label, t.text, t.inset);
    RelayoutConnectionPane();
}

void EndpointEditDialog::ApplyColours()
{
    const ThemeData& t = *m_theme;
    // The recursive pass paints everything the same way, so it has to run first; the lines after
    // it are the exceptions and would be lost if it came later.
    vt_dialog_look::ApplyDialogThemeRecursive(this, Role(t, 7), Role(t, 3), Role(t, 7));
    UpdatePresetButtons();
    VtSetReadableColours(m_mainButton, Role(t, 9), Role(t, 10));
    m_cancelButton->SetBackgroundColour(Role(t, 5));
    m_cancelButton->SetForegroundColour(Role(t, 8));
    for (wxButton* b : {m_detailsButton, m_editAsText}) {
        VtSetReadableColours(b, Role(t, 5), Role(t, 9));
        b->SetCursor(wxCursor(wxCURSOR_HAND));
    }
    for (wxButton* b : {m_saveButton, m_refreshButton, TestButton()}) {
        b->SetBackgroundColour(Role(t, 3));
        b->SetForegroundColour(Role(t, 7));
    }
    m_modelList->SetBackgroundColour(Role(t, 3));
    m_modelList->SetForegroundColour(Role(t, 7));
    AdvancedPane()->SetBackgroundColour(Role(t, 5));
    AdvancedPane()->SetForegroundColour(Role(t, 7));
    for (wxRadioButton* r : {m_bearerRadio, m_xApiKeyRadio, m_noKeyRadio}) {
        r->SetBackgroundColour(Role(t, 5));
        r->SetForegroundColour(Role(t, 7));
    }
    // The toolkit draws a check box's label in its own theme's colour, dark on a dark panel.
    for (wxCheckBox* c : {ShowKeyBox(), m_agentTools, m_generateImages})
        c->SetForegroundColour(Role(t, 7));
    // The label is made with the retry panel and may be absent, unlike the controls used above
    // without a check.
    if (KeepCheckingLabel())
        KeepCheckingLabel()->SetForegroundColour(Role(t, 7));
    for (wxStaticText* s : m_captions)
        s->SetForegroundColour(Role(t, 8));
    for (wxStaticText* s : m_notes)
        s->SetForegroundColour(Role(t, 8));
    Refresh();
}

void EndpointEditDialog::UpdatePresetButtons()
{
    const ThemeData& t = *m_theme;
    for (const auto& [preset, button] : m_presetButtons) {
        // The current preset stays enabled and highlighted. For an existing provider the others
        // are disabled and dimmed, since SeedFromPreset refuses to switch there.
        const bool selected = preset == m_preset;
        VtSetReadableColours(button, selected ? Role(t, 9) : Role(t, 0),
                             selected ? Role(t, 10) : m_isNew ? Role(t, 7) : Role(t, 23));
        button->Enable(selected || m_isNew);
        button->Refresh();
    }
}

void EndpointEditDialog::UpdateSaveButtons()
{
    if (!m_mainButton)
        return;
    // Only a fetch begun by Connect counts as busy, so refreshing the models in the background
    // leaves Save usable.
    const bool busy = m_connectPending && m_fetchRunning;
    // The models can be saved once the provider exists, has answered, or has a list typed by hand.
    // Until then the main button connects and Save is hidden.
    if (!m_isNew || m_connected || m_manualList) {
        m_saveButton->Show();
        m_saveButton->Enable(!busy);
        wxString label = "Save and use model";
        // In the text editor no row is highlighted, so the button is usable under its general
        // label. In the list it takes a highlighted row that is ticked as well; the row is -1 when
        // there is none.
        bool usable = m_rawShown;
        const int row = m_rawShown ? -1 : HighlightedRow();
        if (row >= 0 && m_modelList->IsChecked(row)) {
            usable = true;
            // The label takes the model's display name, or its id if that is empty. If no model
            // matches the row, the button stays usable as "Save and use model".
            for (const EndpointStore::Model& m : m_models) {
                if (m.id == m_listedIds[row]) {
                    label = U8("Save and use " + vt_provider_texts::CutName(m.display_name.empty() ? m.id : m.display_name));
                    break;
                }
            }
        }
        m_mainLabel = label;
        m_mainButton->Enable(usable && !busy);
        m_mainButton->SetToolTip(usable ? wxString()
                                        : "Highlight a checked model to enable. Save keeps the list without switching.");
    } else {
        m_saveButton->Hide();
        m_mainLabel = busy ? "Connecting..." : "Connect";
        // Here any running fetch blocks Connect, even one that does not count as busy, so two
        // cannot overlap. A plan that cannot sign in blocks it too, and the tooltip says why.
        m_mainButton->Enable(!m_fetchRunning && !PlanSignInBlocked());
        m_mainButton->SetToolTip(PlanSignInBlocked() ? U8(PlanSignInNeededText()) : wxString());
    }
    // The label was only stored in m_mainLabel so far. This call puts it on the button, and it
    // also refits the status to the room left by showing or hiding Save.
    FitFooterStatus();
}

void EndpointEditDialog::FitMainButton()
{
    // The button grows with its label ("Save and use" and the model's name) as far as the footer
    // has room beside Cancel and Save; past that the name gives way in its middle (the tooltip
    // keeps it whole), never the label's ends.
    int others = 24;
    for (wxButton* b : {m_cancelButton, m_saveButton})
        if (b->IsShown())
            others += b->GetMinSize().x + 8;
    // The 24 px in `others` are the footer's margins, 12 on each side, and 2 * 14 is the button's
    // own padding. At 760 px with Cancel and Save 80 px wide each, `others` is 24 + 88 + 88 = 200,
    // which leaves 532 for the label.
    const int room = GetClientSize().x - others - 2 * 14;
    wxString shown = m_mainLabel;
    const wxString head = "Save and use ";
    if (room > 0 && m_mainLabel.StartsWith(head) && m_mainButton->GetTextExtent(m_mainLabel).x > room) {
        wxClientDC dc(m_mainButton);
        dc.SetFont(m_mainButton->GetFont());
        // Only the part after "Save and use " is shortened, so the width of these words is taken
        // off first. The floor of 0 covers a footer too narrow even for them.
        const int nameRoom = std::max(0, room - dc.GetTextExtent(head).x);
        shown = head + wxControl::Ellipsize(m_mainLabel.Mid(head.length()), dc, wxELLIPSIZE_MIDDLE, nameRoom);
    }
    // Setting an equal label again is avoided, since this runs on every size event.
    if (shown != m_mainButton->GetLabel())
        m_mainButton->SetLabel(shown);
    if (shown != m_mainLabel)
        m_mainButton->SetToolTip(m_mainLabel);
    VtFitToLabel(m_mainButton, 0, m_mainButton->GetMinSize().y);
}

void EndpointEditDialog::UpdateTitle()
{
    if (!m_isNew)
        return;
    // A new provider whose preset turned out to be stored already is really an edit, and the title
    // says so. Local server keeps the original title, as more than one server can be added.
    SetTitle(!m_storedId.empty() && m_preset != 4 ? wxString("Edit AI provider") : m_title);
}

void EndpointEditDialog::SeedFromPreset(int preset)
{
    // An existing provider keeps its kind, and a press on the current preset changes nothing, so
    // typed text is not reloaded over.
    if (!m_isNew || preset == m_preset)
        return;
    StopLocalScan();
    // Has to run before m_preset changes, because the state is filed under the preset being left
    // and read from the fields still on screen.
    StoreTabState();
    m_preset = preset;
    m_manualList = false;
    ForgetFoundServers();
    // A tab visited before comes back with its typed text and lists, so neither the stored record
    // nor the preset's defaults are loaded again.
    if (RestoreTabState(preset)) {
        UpdatePresetButtons();
        UpdateSaveButtons();
        RelayoutConnectionPane();
        if (preset == 4)
            StartLocalScan(false);
        return;
    }
    EndpointStore::Endpoint record = MakeProviderPreset(preset);
    // The id is set before the store is searched, so a provider saved earlier as "custom" is found
    // and loaded in place of these defaults.
    if (preset == 2) {
        record.id = "custom";
        record.display_name = "Custom provider";
        record.secret_provider = "custom";
    }
    bool saved = false;
    if (m_endpoints)
        if (const EndpointStore::Endpoint* found = m_endpoints->FindEndpoint(record.id)) {
            record = *found;
            saved = true;
        }
    LoadEndpointFields(record, saved);
    // Reads the key type and key of the fields, so it has to come after LoadEndpointFields; before
    // it, the answer would be about the previous provider.
    const bool canAsk = NoKeySelected() || !EffectiveApiKey().empty();
    if (saved && preset != 4 && preset != 3 && canAsk) {
        SetModelStatus("Loading the model catalog...", kToneNormal);
        // The queued call compares this number with the current one. If the fetch state has moved
        // on by then, for instance through another change of provider, it does nothing.
        const int generation = m_fetchGeneration;
        CallAfter([this, generation] {
            if (m_connected || generation != m_fetchGeneration)
                return;
            // A fetch still running from before is not joined, as its answer may be for another
            // provider; the user is asked to press Connect instead.
            if (m_fetchRunning) {
                SetModelStatus("Press Connect to load the model catalog.", kToneNormal);
                return;
            }
            // Makes the automatic load count as a Connect, which is what lets the main button show
            // "Connecting...".
            m_connectPending = true;
            OnFetchModels();
        });
    } else if (saved && preset != 4 && preset != 3) {
        SetModelStatus(std::string(kFailureMark) + "No saved key for this connection. Paste one on the left.",
                       kToneError);
    } else {
        SetModelStatus(preset == 4   ? "Models show up here once a server answers."
                       : preset == 3 ? (PlanSignInBlocked() ? kPlanBlockedModelStatus : "Sign in to load your ChatGPT models.")
                                     : "Connect to load the model catalog.",
                       kToneNormal);
    }
    UpdatePresetButtons();
    UpdateSaveButtons();
    RelayoutConnectionPane();
    // Local server looks for servers. Others put the cursor in the key field, but only if it is on
    // screen: with a saved key the card is shown in its place.
    if (preset == 4)
        StartLocalScan(false);
    else if (m_apiKeyField->IsShown())
        m_apiKeyField->SetFocus();
}

void EndpointEditDialog::StoreTabState()
{
    // A second visit overwrites the first, so a tab has one state. The key is kept as typed, in
    // memory, even if it was never saved.
    TabState& state = m_tabStates[m_preset];
    state.record = GetEndpoint();
    state.record.base_url = Trim(m_baseUrlField->GetValue());  // as typed
    state.record.chat_path = Trim(m_chatPathField->GetValue());
    state.saved = !m_storedId.empty();
    state.key = m_apiKeyField->GetValue();
    state.fetchedIds = m_fetchedIds;
    state.fetchedNames = m_fetchedNames;
    state.fetchedSizes = m_fetchedSizes;
    state.connected = m_connected;
    state.manualList = m_manualList;
}

bool EndpointEditDialog::RestoreTabState(int preset)
{
    const auto found = m_tabStates.find(preset);
    if (found == m_tabStates.end())
        return false;
    // Works on a copy, so the state stays fixed through the calls that reload the fields.
    const TabState state = found->second;
    // Has to come first, because loading clears the fetched lists and may empty the key field. The
    // lines after it put these back.
    LoadEndpointFields(state.record, state.saved);
    // Locked so that a later change of the name does not rewrite the restored id.
    m_idLocked = true;
    m_apiKeyField->ChangeValue(state.key);
    m_fetchedIds = state.fetchedIds;
    m_fetchedNames = state.fetchedNames;
    m_fetchedSizes = state.fetchedSizes;
    m_connected = state.connected;
    m_manualList = state.manualList;
    UpdateKeyCard();
    RefreshModelChecklist();
    SelectFirstChecked();
    if (m_connected)
        SetModelStatus("The models listed before are back. Refresh models to check them again.", kToneNormal);
    if (m_connected || m_manualList)
        SetFetchStatus(PickerSummary(m_models));
    return true;
}

void EndpointEditDialog::ForgetListedModels()
{
    // Keeps the models of an existing provider and those typed by hand, as they do not depend on a
    // server's answer. Only a list that came from the old address is emptied, and with nothing
    // fetched there is none.
    if (!m_isNew || m_manualList || (!m_connected && m_fetchedIds.empty()))
        return;
    m_models.clear();
    SyncModelText();
}

void EndpointEditDialog::LoadEndpointFields(const EndpointStore::Endpoint& record, bool saved)
{
    // Read before the field is overwritten, for the comparison further down.
    const std::string previousKeySet = vt_provider_texts::Trim(m_keySetField->GetValue());
    if (m_isNew)
        m_idField->ChangeValue(U8(record.id));
    else
        m_idField->ChangeValue(U8(record.id));
    // ChangeValue is used for all these fields because it sends no events. With SetValue the name
    // would rewrite the id, and the address would drop the fetched models in the middle of
    // loading.
    m_nameField->ChangeValue(U8(record.display_name));
    m_idLocked = saved;
    m_baseUrlField->ChangeValue(U8(record.base_url));
    m_chatPathField->ChangeValue(U8(record.chat_path));
    // A ChatGPT record matches none of the three key types, so its scheme is kept here, where the
    // buttons cannot show it.
    m_loadedAuth = record.auth_scheme;
    m_bearerRadio->SetValue(record.auth_scheme == EndpointStore::AuthScheme::kBearer);
    m_xApiKeyRadio->SetValue(record.auth_scheme == EndpointStore::AuthScheme::kXApiKey);
    m_noKeyRadio->SetValue(record.auth_scheme == EndpointStore::AuthScheme::kNone);
    LoadAdvancedFields(record);
    m_extraHeaders = record.extra_headers;
    m_keySetField->ChangeValue(U8(record.secret_provider));
    // A typed key belongs to the key set it was typed for. It is emptied when the set changes, so
    // one provider's key is not offered to another.
    if (record.secret_provider != previousKeySet)
        m_apiKeyField->ChangeValue(wxString());
    m_keyNameField->ChangeValue(U8(record.secret_key));
    // Depends on the "No key" button, so it follows the lines that set the three buttons.
    EnableKeyFields();
    m_keyReplacement = m_keyConfirmed = false;
    m_loadedKeyHost = SecretsStore::KeyHostOfUrl(record.base_url);
    m_keyHostConfirmed.clear();
    // The key set follows the id only for a new, unsaved provider where both start out equal, as
    // with "custom" and "custom". Where they differ the record names a set on purpose, and typing
    // an id leaves it alone.
    m_keySetFollowsId = m_isNew && !saved && !record.id.empty() && record.secret_provider == record.id;
    m_storedId = saved ? record.id : std::string();
    m_models = record.models;
    SyncModelText();
    m_loadedChatGptAccount = record.chatgpt_account;
    m_fetchedIds.clear();
    m_fetchedNames.clear();
    m_fetchedSizes.clear();
    InvalidateFetch();
    SetModelStatus({}, kToneNormal);
    SetFetchStatus(saved            ? "Saved connection loaded. Your models are kept."
                   : m_preset == 3 ? (PlanSignInBlocked() ? PlanSignInNeededText()
                                                          : "Sign in with your ChatGPT account to load your models.")
                   : m_preset == 4 ? "Pick a server, or type its address and press Connect."
                                   : "Connect to check the connection and load models.");
    UpdateTitle();
    // Needs the new key set and name in their fields, as it filters the names by the set and puts
    // both texts back.
    RebuildKeyChoices();
    // Passes false because the column is laid out once at the end, after the checklist has been
    // refilled as well.
    ApplyProviderMode(false);
    RefreshModelChecklist();
    RelayoutConnectionPane();
}

void EndpointEditDialog::FollowIdWithKeySet()
{
    if (!m_keySetFollowsId)
        return;
    // ChangeValue keeps the key set's handler quiet, which would otherwise end the link to the id
    // after the first letter. The steps of that handler still needed are done here by hand.
    m_keySetField->ChangeValue(m_idField->GetValue().Strip(wxString::both));
    m_keyHostConfirmed.clear();
    RebuildKeyChoices();
    UpdateKeyCard();
}

void EndpointEditDialog::OnKeyTypeChanged()
{
    // The models were fetched with the old key type, so they are dropped before the fields and
    // sections change.
    InvalidateFetch();
    EnableKeyFields();
    ApplyProviderMode(true);
}

// False as long as the button does not exist, so it can be asked while the panes are being built.
bool EndpointEditDialog::NoKeySelected() const { return m_noKeyRadio && m_noKeyRadio->GetValue(); }

void EndpointEditDialog::SetFetchStatus(const std::string& text)
{
    if (!m_fetchStatus)
        return;
    // Keeps the full text, which the tooltip and "Details..." show and each fitting starts from;
    // the label itself may hold a shortened one.
    m_lastFetchStatus = text;
    m_fetchStatus->SetToolTip(U8(text));
    FitFooterStatus();
}

void EndpointEditDialog::FitFooterStatus()
{
    if (!m_fetchStatus || !m_mainButton)
        return;
    // Has to come first, because the main button's new width is part of the sum below.
    FitMainButton();
    // The status wraps to the room the buttons leave it, in two lines at most; a longer text ends
    // in "..." there and "Details..." shows it whole. Where the buttons leave it less than a
    // readable line, it goes over them and takes the footer's whole width.
    const wxString whole = U8(m_lastFetchStatus);
    int buttons = 0;
    for (wxButton* b : {m_cancelButton, m_saveButton, m_mainButton})
        if (b->IsShown())
            buttons += b->GetMinSize().x + 8;
    const int footer = GetClientSize().x - 24;
    // At 760 px the footer has 736. With 300 px of buttons the status gets 436, and it moves above
    // them only if that is below kLeastFooterStatus. An empty text does not move, so the footer
    // stays one row high.
    const bool stacked = !whole.empty() && footer - buttons < kLeastFooterStatus;
    // The sizer is changed only when the arrangement flips. The proportion goes to 0 when stacked,
    // because in a vertical sizer it would stretch the status in height instead of width.
    if (stacked != (m_footer->GetOrientation() == wxVERTICAL)) {
        m_footer->SetOrientation(stacked ? wxVERTICAL : wxHORIZONTAL);
        m_footerStatus->SetProportion(stacked ? 0 : 1);
        m_footerStatus->SetFlag(stacked ? wxEXPAND | wxBOTTOM : wxALIGN_CENTER_VERTICAL);
        m_footerStatus->SetBorder(stacked ? 8 : 0);
        m_footerButtons->SetFlag(stacked ? wxALIGN_RIGHT : wxALIGN_CENTER_VERTICAL);
    }
    const auto room = [&](bool details) {
        // With a footer of 736 and buttons of 300 the text gets 428 px. If "Details..." is 80 px
        // wide and needed too, 340 remain; stacked, the buttons no longer count.
        const int taken = (stacked ? 0 : buttons) + (details ? m_detailsButton->GetBestSize().x + 8 : 0) + 8;
        return std::max(1, footer - taken);
    };
    const auto wrapped = [this, &whole](int width) {
        // Each try starts from the whole text, since Wrap leaves its breaks in the label. The '\0'
        // turns off wxSplit's escape character, so a backslash in a message is kept as it is.
        m_fetchStatus->SetLabel(whole);
        m_fetchStatus->Wrap(width);
        return wxSplit(m_fetchStatus->GetLabel(), '\n', '\0');
    };
    // The text is first tried without "Details...". Only if it needs more than two lines is it
    // wrapped again in the narrower room beside that button.
    wxArrayString lines = wrapped(room(false));
    bool cut = lines.size() > 2;
    if (cut) {
        lines = wrapped(room(true));
        cut = lines.size() > 2;
    }
    if (cut) {
        wxClientDC dc(m_fetchStatus);
        dc.SetFont(m_fetchStatus->GetFont());
        // `cut` guarantees at least three lines, so lines[1] exists. Everything after the first
        // line is joined into one again and ended with "..." where the room runs out.
        wxString rest = lines[1];
        for (size_t i = 2; i < lines.size(); ++i)
            rest += " " + lines[i];
        m_fetchStatus->SetLabel(lines[0] + "\n" + wxControl::Ellipsize(rest, dc, wxELLIPSIZE_END, room(true)));
    }
    m_detailsButton->Show(cut);
    // The label's cached size is from before the change, so it is dropped or the layout would give
    // the status its old height.
    m_fetchStatus->InvalidateBestSize();
    Layout();
    m_fetchStatus->Refresh();
}

wxColour EndpointEditDialog::ToneColour(StatusTone tone) const
{
    const ThemeData& t = *m_theme;
    // Success and error colours are worked out against the surface background, so they stay
    // legible in each theme; the normal tone uses the plain text role.
    return tone == kToneSuccess ? SuccessTextOn(t.surfaceBackground)
           : tone == kToneError ? FailureTextOn(t, t.surfaceBackground)
                                : Role(t, 7);
}

void EndpointEditDialog::SetModelStatus(const std::string& text, StatusTone tone)
{
    // The unwrapped text is kept apart from the label, so the status can be wrapped again when the
    // column's width changes. The label is not set here; WrapColumnNotes is left to do that.
    m_modelStatusText = U8(text);
    m_modelStatus->SetForegroundColour(ToneColour(tone));
    WrapColumnNotes(true);
    m_modelStatus->Refresh();
}
