// The AI provider editor: one provider of "endpoints.json", started from a preset or a saved
// record. The connection pane (address, key type, key set and name, API key) sits on the left,
// the model pane (fetched catalogue as a check list, the highlighted model's options) on the
// right, status and buttons in the footer. Network work runs on worker threads whose answers
// the editor applies while it is alive and the answer is the newest of its kind.
#pragma once

#include <wx/checklst.h>
#include <wx/dialog.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/gui/disclosure_section.h"
#include "app/base/secrets_store.h"
#include "app/base/themes.h"
#include "dialogs/providers/local_server_scan.h"
#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/model_list_fetch.h"
#include "inference/chat_request_control.h"
#include "inference/endpoint_store.h"
#include "app/base/ui_event_post.h"
#include "app/base/worker_requests.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxPanel;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;
class wxScrolledWindow;
class wxSizerItem;
class VtScrollRail;

struct TestConnectionResult;

namespace vt_chatgpt {
struct SignInAttempt;
struct SignInResult;
}

// The model list control: a check list box of its own class.
class VtModelCheckList : public wxCheckListBox {
public:
    using wxCheckListBox::wxCheckListBox;
    ~VtModelCheckList() override;
};

class EndpointEditDialog : public wxDialog {
public:
    enum StatusTone { kToneNormal = 0, kToneSuccess = 1, kToneError = 2 };

    EndpointEditDialog(wxWindow* parent, const wxString& title, const EndpointStore::Endpoint& record,
                       SecretsStore* secrets, const ThemeData& theme, bool isNew, EndpointStore* endpoints,
                       const std::string& modelToFocus, int preset);
    ~EndpointEditDialog() override;

    static int DetectPreset(const std::string& baseUrl, EndpointStore::AuthScheme auth);
    void SeedFromPreset(int preset);
    void LoadEndpointFields(const EndpointStore::Endpoint& record, bool saved);
    void UpdatePresetButtons();
    void UpdateSaveButtons();
    void UpdateTitle();

    // Fetching the model list.
    void OnFetchModels();
    // Takes `result` as the answer of a model-list fetch that just came back (benchmarks hand
    // in a catalogue of their own).
    void ApplyFetchedModels(const FetchModelsResult& result);
    void InvalidateFetch();
    void SetFetchStatus(const std::string& text);
    void SetModelStatus(const std::string& text, StatusTone tone);
    // The colour of an outcome's text, readable on the panes.
    wxColour ToneColour(StatusTone tone) const;
    // Wraps the footer's status to the room beside the buttons, or puts it over them where they
    // leave it too little.
    void FitFooterStatus();
    // The main button's label, its model's name shortened to the footer's width where needed.
    void FitMainButton();

    // The model list.
    void RefreshModelChecklist();
    // The width a row's text has beside its check box (0 before the list is laid out), and the
    // widest letter's.
    struct RowRoom {
        int width = 0;
        int widestLetter = 0;
    };
    RowRoom MeasureRowRoom() const;
    // A row's text as the list has room for it: whole where it fits, else shortened in its middle
    // (the whole text shows as the row's tooltip).
    wxString FittedRow(const std::string& text, const RowRoom& room) const;
    // Fits every row again to the list's width, after the list changed size.
    void RefitModelRows();
    void ShowWholeRowAsTooltip(wxMouseEvent& event);
    void SetInPicker(const std::string& id, bool show);
    void LoadModelOptions();
    void SaveModelOptions();
    // Switches between the check list and the model text editor, applying edited text.
    void ToggleRawEditor();

    // The connection pane: which sections show for the preset and key type, the retry panel of
    // a keyless server that does not answer, and the key entry's buttons.
    void ApplyProviderMode(bool relayout);
    // The retry note: nothing listens at the address, or (`listening`) the server took the request
    // but did not answer in time.
    void ShowRetry(const std::string& baseUrl, bool listening);
    void HideRetry();
    // Fires the retry timer's work at once (tests).
    void FireRetryTimer();
    // A model list that takes long is waited for: after `wait` the editor says the server is slow
    // and still waited for (tests shorten the wait).
    void SetSlowFetchWait(std::chrono::milliseconds wait) { m_retry.m_slowWait = wait; }
    void ShowFetchStillWaiting();
    void RebuildKeyChoices();
    void OnShowKey(bool show);
    void OnGetKey();
    void OnReplaceKey();
    void OnTypeModelIds();

    // The local server scan.
    void StartLocalScan(bool silent);
    void RebuildScanList();
    void SelectScannedServer(size_t index);
    const EndpointStore::Endpoint* FindSavedServer(const std::string& baseUrl) const;
    // The ports the scan asks; empty means the usual table (tests point it at stand-ins).
    static void SetScanPorts(std::vector<int> ports) { scanPorts = std::move(ports); }
    static const std::vector<int>& ScanPorts() { return scanPorts; }
    // Fires the rescan timer's work at once (tests).
    void FireRescanTimer();
    // Starts the threads of the fetch, the scan, the model test and the sign-in with `starter`
    // (tests make starting fail); null: a new std::thread each.
    void SetThreadStarter(const vt::WorkerRequests::ThreadStarter& starter);

    // The model test: a chat and a tool round trip with the highlighted ticked model.
    void OnTestConnection();
    // Makes a running or shown test result stale.
    void InvalidateTest();
    // The note under the test row: who answers (and bills) the test's requests.
    void UpdateTestNote();

    // The Advanced section: tool calls, reasoning dialect and the resolved request URL.
    static int DialectIndex(const std::string& dialect);
    void UpdateResolvedUrl();
    void UpdateAdvancedSummary();
    ToolProtocol SelectedToolProtocol() const;
    // The chosen dialect; for "Auto (detect from host)" the loaded one.
    std::string SelectedDialect() const;

    // The ChatGPT plan section.
    bool ChatGptSignedIn() const;
    // The plan tab without a signed-in account where signing in is not available: nothing on it
    // can connect, and its texts say so.
    bool PlanSignInBlocked() const;
    // What the plan tab asks for before models load: to sign in, or where that cannot be done,
    // to use an API key endpoint.
    std::string PlanSignInNeededText() const;
    void UpdateChatGptStatus();
    void OnChatGptSignIn();
    void OnChatGptSignOut();
    // The answer of the running sign-in attempt.
    void OnChatGptSignedIn(const vt_chatgpt::SignInResult& result);
    const std::string& LoadedChatGptAccount() const { return m_loadedChatGptAccount; }

    // Keys, validation and saving.
    // The key stored under the Key set and Key name, or empty.
    std::string SavedKey() const;
    // The typed key, else the saved key when it may go to the address in the field.
    std::string EffectiveApiKey() const;
    // EffectiveApiKey, after asking the user before a saved key goes to an address it was not
    // saved for; nothing when the user declines (the entry is then open for a new key).
    std::optional<std::string> KeyToSend();
    // True when the saved key was saved for (or confirmed for) the address in the field.
    bool SavedKeyMayGoHere() const;
    void UpdateKeyCard();
    EndpointStore::Endpoint GetEndpoint() const;
    bool ValidateConnectionFields(EndpointStore::Endpoint& record, bool& keyless);
    bool CommitEndpoint(const EndpointStore::Endpoint& record, bool keyless);
    void OnSaveOnly();
    void OnOK();

    // The chosen model reference ("remote:<id>/<model>"), set when the main button saved.
    const std::string& ChosenModel() const { return m_chosenModel; }
    int Preset() const { return m_preset; }
    bool Connected() const { return m_connected; }
    bool FetchRunning() const { return m_fetchRunning; }
    const std::string& LastFetchStatus() const { return m_lastFetchStatus; }
    const std::vector<std::string>& ListedIds() const { return m_listedIds; }
    const std::vector<EndpointStore::Model>& WorkingModels() const { return m_models; }

    // Controls, for the window tests.
    wxButton* PresetButton(int preset) const;
    wxButton* MainButton() const { return m_mainButton; }
    wxButton* SaveButton() const { return m_saveButton; }
    wxButton* RefreshButton() const { return m_refreshButton; }
    wxButton* DetailsButton() const { return m_detailsButton; }
    wxTextCtrl* IdField() const { return m_idField; }
    wxTextCtrl* NameField() const { return m_nameField; }
    wxTextCtrl* BaseUrlField() const { return m_baseUrlField; }
    wxTextCtrl* ChatPathField() const { return m_chatPathField; }
    wxComboBox* KeySetField() const { return m_keySetField; }
    wxComboBox* KeyNameField() const { return m_keyNameField; }
    wxTextCtrl* ApiKeyField() const { return m_apiKeyField; }
    wxRadioButton* NoKeyRadio() const { return m_noKeyRadio; }
    wxRadioButton* BearerRadio() const { return m_bearerRadio; }
    wxScrolledWindow* LeftColumn() const { return m_leftColumn; }
    VtScrollRail* LeftRail() const { return m_leftRail; }
    VtScrollRail* RightRail() const { return m_rightRail; }
    wxScrolledWindow* RightColumn() const { return m_rightColumn; }
    wxPanel* KeySection() const { return m_key.m_keySection; }
    wxPanel* KeyCard() const { return m_key.m_keyCard; }
    wxStaticText* KeyCardTitle() const { return m_key.m_keyCardTitle; }
    wxStaticText* KeyCardMask() const { return m_key.m_keyCardMask; }
    wxStaticText* KeyCardNote() const { return m_key.m_keyCardNote; }
    wxPanel* KeyEntry() const { return m_key.m_keyEntry; }
    // The line saying what protects the keys when no keyring answered; null otherwise.
    wxStaticText* KeyNotice() const { return m_key.m_keyNotice; }
    wxCheckBox* ShowKeyBox() const { return m_key.m_showKey; }
    wxButton* GetKeyButton() const { return m_key.m_getKey; }
    wxButton* ReplaceKeyButton() const { return m_key.m_replaceKey; }
    wxButton* TypeModelIdsButton() const { return m_adv.m_typeIds; }
    wxStaticText* AddressCaption() const { return m_addressCaption; }
    wxPanel* RetryPanel() const { return m_retry.m_retryPanel; }
    wxStaticText* RetryTitle() const { return m_retry.m_retryTitle; }
    wxCheckBox* KeepCheckingBox() const { return m_retry.m_keepChecking; }
    wxStaticText* KeepCheckingLabel() const { return m_retry.m_keepCheckingLabel; }
    bool RetryTimerRunning() const;
    VtModelCheckList* ModelList() const { return m_modelList; }
    wxTextCtrl* SearchField() const { return m_searchField; }
    wxTextCtrl* ModelNameField() const { return m_modelNameField; }
    wxTextCtrl* ContextField() const { return m_contextField; }
    wxCheckBox* AgentToolsBox() const { return m_agentTools; }
    wxCheckBox* GenerateImagesBox() const { return m_generateImages; }
    wxStaticText* ContextNote() const { return m_contextNote; }
    wxStaticText* ToolsNote() const { return m_toolsNote; }
    wxStaticText* FetchStatusLine() const { return m_fetchStatus; }
    wxStaticText* ModelStatusLine() const { return m_modelStatus; }
    wxStaticText* ListNote() const { return m_listNote; }
    wxStaticText* PortsNote() const { return m_scan.m_portsNote; }
    wxButton* ScanAgainButton() const { return m_scan.m_scanAgain; }
    wxPanel* ServersPanel() const { return m_scan.m_serversPanel; }
    bool ScanRunning() const { return m_scan.m_scanRunning; }
    const std::vector<LocalServerInfo>& FoundServers() const { return m_scan.m_foundServers; }
    wxTextCtrl* ModelText() const { return m_modelText; }
    wxButton* EditAsTextButton() const { return m_editAsText; }
    wxButton* TestButton() const { return m_test.m_testButton; }
    wxChoice* TestLevelChoice() const { return m_test.m_testLevel; }
    wxStaticText* TestStatusText() const { return m_test.m_testStatus; }
    wxStaticText* TestDetailText() const { return m_test.m_testDetail; }
    wxStaticText* TestNote() const { return m_test.m_testNote; }
    bool TestRunning() const { return m_test.m_testRunning; }
    DisclosureSection* AdvancedPane() const { return m_adv.m_advanced; }
    wxRadioButton* XmlToolsRadio() const { return m_adv.m_xmlToolsRadio; }
    wxChoice* ReasoningChoice() const { return m_adv.m_reasoningChoice; }
    wxStaticText* ResolvedUrlNote() const { return m_adv.m_resolvedUrl; }
    wxPanel* PlanSection() const { return m_plan.m_planSection; }
    wxStaticText* PlanStatus() const { return m_plan.m_planStatus; }
    wxStaticText* PlanUnavailableNote() const { return m_plan.m_planUnavailable; }
    wxButton* PlanSignInButton() const { return m_plan.m_planSignIn; }
    wxButton* PlanSignOutButton() const { return m_plan.m_planSignOut; }

private:
    static std::vector<int> scanPorts;

    void BuildPresetsRow(wxSizer* column);
    wxWindow* BuildLeftPane(wxWindow* parent);
    wxWindow* BuildRightPane(wxWindow* parent, const std::string& modelToFocus);
    wxWindow* BuildAdvancedPane(wxWindow* parent);
    // A small bold section caption, recoloured with the theme.
    wxStaticText* MakeCaption(wxWindow* parent, const wxString& text);
    wxWindow* BuildPlanSection(wxWindow* parent);
    wxWindow* BuildKeySection(wxWindow* parent);
    // The ChatGPT plan's model-list fetch on a worker.
    void StartPlanFetch();
    // Back to idle when no thread could be made for a fetch, saying why.
    void FetchNotStarted();
    // The answer of the fetch started while the connection's generation was `generation`.
    void OnModelsFetched(int generation, const FetchModelsResult& result);
    void OnLocalScanDone(std::vector<LocalServerInfo> found);
    // The answer of the test started while the test settings' generation was `generation`.
    void OnConnectionTested(int generation, const TestConnectionResult& result);
    void LoadAdvancedFields(const EndpointStore::Endpoint& record);
    void ApplyColours();
    // A theme colour by its role number.
    wxColour Colour(size_t role) const { return (*m_theme).*ThemeData::ColourRoles()[role]; }
    // The note under the tool options of the highlighted model `id`.
    void UpdateToolsNote(const std::string& id);
    // Wraps the tools and test notes to the width of their column.
    void WrapColumnNotes(bool force);
    // Sets a note of the right column; it wraps to the column's width as it changes.
    void SetColumnNote(wxStaticText* note, const wxString& text);
    void SizeToDisplay();
    // The connection pane's width for the dialog's: 2/5 of it, from 316 to 380 pixels; its texts
    // wrap again to the new width.
    void FitPanes();
    // Sets a text of the connection pane that wraps to the pane's width less `inset` (the margins
    // of the panels around it), now and whenever the pane changes width.
    void SetPaneText(wxStaticText* label, const wxString& text, int inset = 0);
    void WrapPaneTexts();
    void OnKeyTypeChanged();
    // The relayout after a section of the connection pane shows or hides.
    void RelayoutConnectionPane();
    wxWindow* BuildRetryPanel(wxWindow* parent);
    bool NoKeySelected() const;
    void ApplyDetectedContext(const std::string& id);
    void SelectFirstChecked();
    // Rewrites the model text from the working list without counting it as edited.
    void SyncModelText();
    int HighlightedRow() const;
    bool ContextFieldValid();
    std::string ProviderLabel() const;
    // "host:port" of the address in the field, empty when it is not an http(s) URL.
    std::string KeyHostHere() const;
    // A new provider's key set takes its id while the two are the same.
    void FollowIdWithKeySet();

    // References.
    wxString m_title;
    bool m_isNew;
    const ThemeData* m_theme;
    EndpointStore* m_endpoints;
    SecretsStore* m_secrets;
    std::vector<SecretsStore::ConnectionRow> m_keyRows;

    // Working copies of the record.
    HeaderList m_extraHeaders;
    std::vector<EndpointStore::Model> m_models;
    std::string m_storedId;
    std::string m_loadedChatGptAccount;
    EndpointStore::AuthScheme m_loadedAuth = EndpointStore::AuthScheme::kBearer;
    std::string m_loadedKeyHost;     // "host:port" of the address the record was loaded with
    std::string m_keyHostConfirmed;  // an address the user agreed to send the saved key to
    bool m_keySetFollowsId = false;

    // Results.
    std::string m_chosenModel;
    std::string m_optionsModel;
    std::string m_lastFetchStatus;

    // State.
    int m_preset = 2;
    bool m_connected = false;
    bool m_manualList = false;
    bool m_connectPending = false;
    bool m_idLocked = false;
    bool m_keyReplacement = false;
    bool m_typedIdsRequest = false;
    bool m_rebuildingKeys = false;
    bool m_keyConfirmed = false;
    bool m_fetchRunning = false;
    bool m_optionsLoading = false;
    bool m_rawShown = false;
    bool m_rawEdited = false;
    bool m_rawLoading = false;

    // What each provider tab held when the user left it, given back on return: the typed
    // fields, the key, the listed and ticked models.
    struct TabState {
        EndpointStore::Endpoint record;
        bool saved = false;
        wxString key;
        std::vector<std::string> fetchedIds;
        std::map<std::string, std::string> fetchedNames;
        std::map<std::string, int> fetchedSizes;
        bool connected = false;
        bool manualList = false;
    };
    std::map<int, TabState> m_tabStates;
    // Keeps the current tab's state; gives back `preset`'s, true when it had one.
    void StoreTabState();
    bool RestoreTabState(int preset);
    // A new provider's ticked models belong to the address that listed them: forgets them when
    // the address changes.
    void ForgetListedModels();

    // Generations and fetch results. The generation counts changes of the connection; an
    // answer of a fetch started under an older one is not taken.
    int m_fetchGeneration = 0;
    std::vector<std::string> m_listedIds;
    std::vector<ChecklistRow> m_listedRows;  // what the check list shows, row for row
    std::vector<std::string> m_fetchedIds;
    std::map<std::string, std::string> m_fetchedNames;
    std::map<std::string, int> m_fetchedSizes;
    FetchedRows m_fetchedRows;  // the check list's rows of the answer above



    // Concurrency and timing. Each kind of network work takes only its newest answer.
    vantorell_ui_event_post::AliveFlag m_alive;
    vt::WorkerRequests m_fetchRequests;

    // Controls.
    std::vector<std::pair<int, wxButton*>> m_presetButtons;
    wxTextCtrl* m_idField = nullptr;
    wxTextCtrl* m_nameField = nullptr;
    wxTextCtrl* m_baseUrlField = nullptr;
    wxTextCtrl* m_chatPathField = nullptr;
    wxRadioButton* m_bearerRadio = nullptr;
    wxRadioButton* m_xApiKeyRadio = nullptr;
    wxRadioButton* m_noKeyRadio = nullptr;
    wxComboBox* m_keySetField = nullptr;
    wxComboBox* m_keyNameField = nullptr;
    wxTextCtrl* m_apiKeyField = nullptr;  // the shown one of the key part's masked and plain fields
    wxStaticText* m_addressCaption = nullptr;
    wxScrolledWindow* m_leftColumn = nullptr;  // the connection pane's scrolling column
    wxPanel* m_leftContent = nullptr;          // its only child, holding the controls
    wxScrolledWindow* m_rightColumn = nullptr; // the model pane's scrolling column
    VtScrollRail* m_leftRail = nullptr;
    VtScrollRail* m_rightRail = nullptr;
    wxStaticText* m_modelStatus = nullptr;
    wxTextCtrl* m_searchField = nullptr;
    wxButton* m_refreshButton = nullptr;
    VtModelCheckList* m_modelList = nullptr;
    wxStaticText* m_listNote = nullptr;
    wxTextCtrl* m_modelText = nullptr;
    wxButton* m_editAsText = nullptr;
    wxStaticText* m_optionsCaption = nullptr;
    wxTextCtrl* m_modelNameField = nullptr;
    wxTextCtrl* m_contextField = nullptr;
    wxStaticText* m_contextNote = nullptr;
    wxCheckBox* m_agentTools = nullptr;
    wxCheckBox* m_generateImages = nullptr;
    wxStaticText* m_toolsNote = nullptr;
    wxString m_toolsNoteText;  // unwrapped; wrapped again when the column changes width
    wxString m_testNoteText;
    wxString m_listNoteText;
    wxString m_contextNoteText;
    wxString m_modelStatusText;
    int m_notesWrapWidth = 0;
    bool m_rewrapPending = false;
    wxStaticText* m_fetchStatus = nullptr;
    wxButton* m_detailsButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_saveButton = nullptr;
    wxButton* m_mainButton = nullptr;
    wxString m_mainLabel;  // whole; the button shows it shortened in a narrow footer
    // The footer: the status beside the buttons, or above them in a narrow window.
    wxBoxSizer* m_footer = nullptr;
    wxSizerItem* m_footerStatus = nullptr;
    wxSizerItem* m_footerButtons = nullptr;
    // The least width of the status beside the buttons.
    static constexpr int kLeastFooterStatus = 220;
    struct PaneText {
        wxStaticText* label;
        wxString text;
        int inset;
    };
    std::vector<PaneText> m_paneTexts;
    wxPanel* m_leftHost = nullptr;
    int m_leftWidth = 350;
    // The least width of the left pane: its widest row in the small screen's type.
    static constexpr int kLeastLeftPane = 294;
    std::vector<wxStaticText*> m_captions;
    std::vector<wxStaticText*> m_notes;

    // The parts below belong each to the source file that serves its concern; other files reach
    // them through that file's member functions.

    // The local server scan (endpoint_edit_scan.cpp).
    struct ScanPart {
        ScanPart(EndpointEditDialog* owner, const vantorell_ui_event_post::AliveFlag& alive);
        bool m_scanRunning = false;
        std::vector<LocalServerInfo> m_foundServers;
        std::vector<wxRadioButton*> m_serverRadios;
        vt::WorkerRequests m_scanRequests;
        std::unique_ptr<wxTimer> m_rescanTimer;
        wxStaticText* m_serversCaption = nullptr;
        wxButton* m_scanAgain = nullptr;
        wxPanel* m_serversPanel = nullptr;
        wxStaticText* m_portsNote = nullptr;
        wxWindow* m_serversSection[4] = {};
    };
    ScanPart m_scan;
    // The servers' section of the connection pane, added to `column`.
    void BuildScanSection(wxWindow* pane, wxSizer* column);
    // Shows the section for a new Local server only.
    void ShowScanSection();
    // Stops scanning: the rescan waits no more and a running scan's answer is dropped.
    void StopLocalScan();
    void ForgetFoundServers();
    // No found server stays chosen (the user typed an address).
    void ClearServerChoice();

    // The model test (endpoint_edit_test.cpp).
    struct TestPart {
        TestPart(EndpointEditDialog* owner, const vantorell_ui_event_post::AliveFlag& alive)
            : m_testRequests(owner, alive)
        {
        }
        bool m_testRunning = false;
        bool m_testResultShown = false;
        int m_testGeneration = 0;  // counts changes of the model and test settings
        vt::WorkerRequests m_testRequests;
        wxButton* m_testButton = nullptr;
        wxChoice* m_testLevel = nullptr;
        wxStaticText* m_testStatus = nullptr;
        wxStaticText* m_testDetail = nullptr;
        wxStaticText* m_testNote = nullptr;
    };
    TestPart m_test;
    // The test row and its note, added to `column`.
    void BuildTestRow(wxWindow* pane, wxSizer* column);
    // True while a test runs or its outcome shows: the footer's status line is the test's.
    bool TestHoldsStatus() const;
    // "Test model" is enabled when a ticked model is highlighted and no test runs.
    void EnableTestButton(bool tickedModelHighlighted);

    // The ChatGPT plan section (endpoint_edit_plan.cpp).
    struct PlanPart {
        PlanPart(EndpointEditDialog* owner, const vantorell_ui_event_post::AliveFlag& alive)
            : m_signInRequests(owner, alive)
        {
        }
        std::shared_ptr<vt_chatgpt::SignInAttempt> m_signIn;  // the running sign-in attempt
        vt::WorkerRequests m_signInRequests;
        wxPanel* m_planSection = nullptr;
        wxStaticText* m_planStatus = nullptr;
        wxStaticText* m_planUnavailable = nullptr;  // why signing in cannot work here
        wxButton* m_planSignIn = nullptr;
        wxButton* m_planSignOut = nullptr;
    };
    PlanPart m_plan;
    // Gives up a sign-in still waiting for the browser.
    void CancelChatGptSignIn();

    // The Advanced section (endpoint_edit_advanced.cpp).
    struct AdvancedPart {
        std::string m_loadedDialect;
        DisclosureSection* m_advanced = nullptr;
        wxRadioButton* m_nativeToolsRadio = nullptr;
        wxRadioButton* m_xmlToolsRadio = nullptr;
        wxChoice* m_reasoningChoice = nullptr;
        wxStaticText* m_resolvedUrl = nullptr;
        wxButton* m_typeIds = nullptr;
    };
    AdvancedPart m_adv;

    // The retry panel of a keyless server that does not answer (endpoint_edit_connection.cpp).
    struct RetryPart {
        explicit RetryPart(EndpointEditDialog* owner);
        std::unique_ptr<wxTimer> m_retryTimer;
        // The running fetch's connection, cancelled when the connection changes or the editor
        // closes, and the note that a slow one is still waited for.
        std::shared_ptr<ChatRequestControl> m_fetchControl;
        std::unique_ptr<wxTimer> m_slowTimer;
        std::chrono::milliseconds m_slowWait = kSlowModelListWait;
        wxPanel* m_retryPanel = nullptr;
        wxStaticText* m_retryTitle = nullptr;
        wxCheckBox* m_keepChecking = nullptr;
        wxStaticText* m_keepCheckingLabel = nullptr;
    };
    RetryPart m_retry;
    // The retry waits no more (a fetch starts, or the editor closes).
    void PauseRetry();
    // The running fetch stops: its connection is shut down and its slow note not shown.
    void EndFetchWait(bool cancel);

    // The API key entry and the saved key's card (endpoint_edit_connection.cpp).
    struct KeyPart {
        wxPanel* m_keySection = nullptr;  // caption, card, entry and note; hidden without a key
        wxPanel* m_keyCard = nullptr;     // a saved key: two lines, a note and "Replace key"
        wxStaticText* m_keyCardTitle = nullptr;
        wxStaticText* m_keyCardMask = nullptr;
        wxStaticText* m_keyCardNote = nullptr;
        wxPanel* m_keyEntry = nullptr;  // the API key field, "Show key" and "Get a key"
        wxStaticText* m_keyNotice = nullptr;
        wxTextCtrl* m_apiKeyMasked = nullptr;
        wxTextCtrl* m_apiKeyPlain = nullptr;  // shown while "Show key" is ticked
        wxCheckBox* m_showKey = nullptr;
        wxButton* m_getKey = nullptr;
        wxButton* m_replaceKey = nullptr;
    };
    KeyPart m_key;
    // The key set, key name and key fields take input only when the provider uses a key.
    void EnableKeyFields();
};

// The failure and success marks that start outcome texts.
extern const char* const kFailureMark;
extern const char* const kSuccessMark;
// The status when no thread could be made for network work.
extern const char* const kNoThreadText;
