// The Settings dialog: controls, the model list and folder row, the nested dialogs, OK and the
// models-folder override put back on Cancel.
#include "dialogs/gui/settings_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "dialogs/gui/tick_slider.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "dialogs/settings_rules.h"
#include "app/base/secrets_store.h"
#include "inference/endpoint_store.h"
#include "models/gui/model_downloader_dialog.h"
#include "models/gui/model_manager_dialog.h"
#include "server/model_selection.h"
#include "server/server_manager.h"

// These three hooks start empty, and the code then uses the real dialogs and the real display.
// They are static, so a hook that is set affects every SettingsDialog until it is cleared.
SettingsDialog::ManageModelsRunner SettingsDialog::manageModelsRunner;
SettingsDialog::ProviderListRunner SettingsDialog::providerListRunner;
SettingsDialog::DisplayAreaHook SettingsDialog::displayAreaHook;

namespace {

// Ticks and labels belong together by index, so both lists must stay the same length and in the
// same order. Each label is the tick divided by 1024: 32768 / 1024 = 32 gives "32k".
const std::vector<int32_t> kContextTicks{4096, 8192, 16384, 32768, 65536, 131072, 262144};
const std::vector<std::string> kContextLabels{"4k", "8k", "16k", "32k", "64k", "128k", "256k"};

constexpr int kSmallPoints = 13;

// Copies the window's current font and changes only size and weight, so the face stays the
// dialog's own. The window's font must therefore be set before the controls are built.
wxFont FontOf(const wxWindow* window, int points, int weight)
{
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    return font;
}

// Fills chosen whatever the result, so the caller must look at the returned OK as well as at the
// text before using it.
bool RealProviderList(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, const ThemeData* theme,
                      std::string& chosen)
{
    EndpointsDialog dialog(parent, endpoints, secrets, theme);
    const int code = VtShowModalWithScrim(parent, &dialog, false);
    chosen = dialog.ChosenModel();
    return code == wxID_OK;
}

// Climbs from the window through its parents until one lies on a display, because a dialog that
// has not been placed yet may not be on one itself. The client area leaves out panels and docks.
std::optional<wxSize> RealDisplayArea(wxWindow* window)
{
    for (wxWindow* w = window; w; w = w->GetParent()) {
        const int index = wxDisplay::GetFromWindow(w);
        if (index != wxNOT_FOUND)
            return wxDisplay(static_cast<unsigned>(index)).GetClientArea().GetSize();
    }
    return std::nullopt;
}

}  // namespace

// Each setting is kept twice: a working value that the dialog changes, and an initial one that
// OnOk compares with. The models folder is different, as its override lives in ServerManager and
// is changed at once, so its starting value is remembered for the destructor.
SettingsDialog::SettingsDialog(wxWindow* parent, const std::string& conversationModel, const std::string& loadedModel,
                               const std::string& themeId, int32_t contextLength, int32_t fontSize,
                               bool agentDefaultOn, bool contextMeterOn, bool kvCacheQ8, bool mtpEnabled,
                               const ThemeData& theme, SecretsStore* secrets, EndpointStore* endpoints)
    : wxDialog(parent, wxID_ANY, "Settings"),
      conversationModel_(conversationModel),
      loadedModel_(loadedModel),
      theme_(theme),
      secrets_(secrets),
      endpoints_(endpoints),
      modelPath_(conversationModel),
      themeId_(themeId),
      contextLength_(contextLength),
      fontSize_(fontSize),
      agentDefaultOn_(agentDefaultOn),
      contextMeterOn_(contextMeterOn),
      kvCacheQ8_(kvCacheQ8),
      mtpEnabled_(mtpEnabled),
      initialModel_(conversationModel),
      initialTheme_(themeId),
      initialContext_(contextLength),
      initialFont_(fontSize),
      initialAgent_(agentDefaultOn),
      initialMeter_(contextMeterOn),
      initialKv_(kvCacheQ8),
      initialMtp_(mtpEnabled),
      initialOverride_(ServerManager::GetModelsDirOverride())
{
    VtKeepKeyboardFocus(this);
    // Comes before BuildControls(), since FontOf derives the controls' fonts from this one.
    SetFont(wxFont(wxFontInfo(15).Weight(wxFONTWEIGHT_NORMAL)));
    BuildControls();
    // The texts are filled in before SizeToDisplay(), which measures the contents. ApplyTheme()
    // needs all controls to exist, as it walks them and the collected buttons and dividers.
    FillModelList();
    UpdateFolderRow();
    UpdateProvidersText();
    ApplyTheme();
    SizeToDisplay();
    CentreOnParent();
}

// Works for each way out, including the window being closed, since only OnOk sets accepted_. The
// comparison avoids writing an override that has not changed.
SettingsDialog::~SettingsDialog()
{
    // Left without OK: the folder the dialog opened with comes back.
    if (!accepted_ && ServerManager::GetModelsDirOverride() != initialOverride_)
        ServerManager::SetModelsDirOverride(initialOverride_);
}

wxStaticText* SettingsDialog::MakeSectionHeader(wxWindow* parent, const wxString& text)
{
    auto* header = new wxStaticText(parent, wxID_ANY, text);
    header->SetFont(FontOf(this, 16, 600));
    return header;
}

// Registers the button in accentButtons_, which is how ApplyTheme() finds it; an accent button
// made any other way would keep the plain colours.
wxButton* SettingsDialog::MakeAccentButton(wxWindow* parent, wxWindowID id, const wxString& label, int height)
{
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    button->SetFont(FontOf(this, 13, 600));
    VtFitToLabel(button, -1, height);
    accentButtons_.push_back(button);
    return button;
}

// A divider is just a thin panel. It gets its border colour later, through dividers_, after the
// recursive theming.
wxPanel* SettingsDialog::MakeSectionDivider(wxWindow* parent)
{
    auto* divider = new VtNoFocusPanel(parent, wxSize(-1, 10));
    dividers_.push_back(divider);
    return divider;
}

wxStaticText* SettingsDialog::MakeSmallText(wxWindow* parent, const wxString& text, int weight)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(FontOf(this, kSmallPoints, weight));
    return label;
}

// Builds the scrolling page section by section, then the fixed button bar below it, and binds the
// handlers last. Values shown here come from the working members, so those must be initialised
// first.
void SettingsDialog::BuildControls()
{
    page_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    // No horizontal scrolling; one vertical scroll step is 12 pixels, the unit ScrollPageByWheel
    // counts in.
    page_->SetScrollRate(0, 12);
    vt_dialog_look::KeepFocusInView(page_);
    // The controls live on one panel, the page's only child: a scroll moves that panel alone and
    // never a hidden control, which GTK refuses to place.
    body_ = new wxPanel(page_, wxID_ANY);
    auto* col = new wxBoxSizer(wxVERTICAL);
    // Hints wrap at their own width, narrower where the page is (WrapHints).
    const auto hint = [&](const wxString& text, int below, int wrap = 560) {
        // Wrap() puts line breaks into the label, so hints_ keeps the original text for
        // WrapHints() to start from. A wrap of 0 or less makes a plain line that is never
        // rewrapped.
        wxStaticText* t = MakeSmallText(body_, text);
        if (wrap > 0) {
            t->Wrap(wrap);
            hints_.push_back({t, text, wrap});
        }
        col->Add(t, 0, wxBOTTOM, below);
        return t;
    };
    const auto check = [&](const wxString& text, bool value) {
        auto* box = new wxCheckBox(body_, wxID_ANY, text);
        box->SetFont(FontOf(this, 15, wxFONTWEIGHT_NORMAL));
        box->SetValue(value);
        col->Add(box, 0, wxBOTTOM, 4);
        return box;
    };

    // Model
    col->Add(MakeSectionHeader(body_, "Model"), 0, wxBOTTOM, 6);
    modelList_ = new wxChoice(body_, wxID_ANY);
    VtSetAccessibleName(modelList_, "Model", VtAccessibleRole::kComboBox);
    col->Add(modelList_, 0, wxEXPAND | wxBOTTOM, 8);
    auto* modelButtons = new wxBoxSizer(wxHORIZONTAL);
    modelButtons->Add(MakeAccentButton(body_, kDownloadId, "Download models", 32), 0, wxRIGHT, 8);
    modelButtons->Add(MakeAccentButton(body_, kManageModelsId, "Manage models", 32), 0, wxRIGHT, 8);
    modelButtons->Add(MakeAccentButton(body_, kOpenFolderId, "Open folder", 32));
    col->Add(modelButtons, 0, wxBOTTOM, 10);
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    folderRow->Add(MakeSmallText(body_, "Location:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // A long path is shortened in the middle and, with no auto-resize, a new label does not change
    // the control's width. The small minimum width keeps a deep folder from widening the whole
    // dialog.
    folderPath_ = new wxStaticText(body_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                   wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    folderPath_->SetFont(FontOf(this, kSmallPoints, wxFONTWEIGHT_NORMAL));
    folderPath_->SetMinSize(wxSize(120, -1));
    folderRow->Add(folderPath_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    changeButton_ = MakeAccentButton(body_, kChangeFolderId, "Change", 26);
    folderRow->Add(changeButton_, 0, wxALIGN_CENTER_VERTICAL);
    resetButton_ = MakeAccentButton(body_, kResetFolderId, "Reset", 26);
    // The gap is this item's own border and not a spacer, so hiding Reset removes both and Change
    // moves to the edge.
    folderRow->Add(resetButton_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);  // its gap goes with it
    col->Add(folderRow, 0, wxEXPAND | wxBOTTOM, 4);
    defaultFolder_ = new wxStaticText(body_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                      wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    defaultFolder_->SetFont(FontOf(this, kSmallPoints, wxFONTWEIGHT_NORMAL));
    defaultFolder_->SetMinSize(wxSize(120, -1));
    col->Add(defaultFolder_, 0, wxEXPAND | wxBOTTOM, 6);
    modelCount_ = new wxStaticText(body_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                   wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);  // it may name a long folder
    modelCount_->SetFont(FontOf(this, kSmallPoints, wxFONTWEIGHT_NORMAL));
    modelCount_->SetMinSize(wxSize(120, -1));
    col->Add(modelCount_, 0, wxEXPAND | wxBOTTOM, 14);
    col->Add(MakeSectionDivider(body_), 0, wxEXPAND | wxBOTTOM, 14);

    // Context length and the server options
    auto* contextRow = new wxBoxSizer(wxHORIZONTAL);
    contextRow->Add(MakeSectionHeader(body_, "Context length"), 0, wxALIGN_CENTER_VERTICAL);
    contextRow->AddStretchSpacer();
    contextValue_ = MakeSmallText(body_, wxString::FromUTF8(settings_rules::ContextSizeText(contextLength_)), 600);
    contextRow->Add(contextValue_, 0, wxALIGN_CENTER_VERTICAL);
    col->Add(contextRow, 0, wxEXPAND | wxBOTTOM, 4);
    hint("How much of the conversation the model can keep in memory.", 8);
    // The callback stores the new length as the knob moves, so OnOk never reads the slider. The
    // page is laid out again because the value's text can change width, for instance from "4k" to
    // "128k".
    contextSlider_ = new TickSlider(body_, kContextTicks, kContextLabels, contextLength_,
                                    [this](int32_t value) {
                                        contextLength_ = value;
                                        contextValue_->SetLabel(
                                            wxString::FromUTF8(settings_rules::ContextSizeText(value)));
                                        RelayoutPage();
                                    },
                                    56);
    contextSlider_->SetSpokenName("Context length");
    col->Add(contextSlider_, 0, wxEXPAND | wxBOTTOM, 14);
    kvBox_ = check("8-bit KV cache (recommended)", kvCacheQ8_);
    hint("Halves context memory use, so about twice the context fits in memory. Changing this reloads the model.",
         14);
    mtpBox_ = check("Multi-token prediction (auto)", mtpEnabled_);
    hint("Speeds up generation on models with built-in MTP heads (GLM 4.5/4.6, Qwen MTP builds). Detected "
         "automatically; has no effect on other models. Changing this reloads the model.",
         14, 520);
    hint("Threads: each start of the local server reads the machine's load for a moment and gives it every core "
         "while the machine is quiet, the cores other work leaves free (at most half) while it is partly busy, and "
         "one thread for replies (-t) once other work fills every core, when prompts (-tb) get twice the cores "
         "without busy-waiting so that they keep their share.",
         14, 520);
    col->Add(MakeSectionDivider(body_), 0, wxEXPAND | wxBOTTOM, 14);

    // Behaviour
    col->Add(MakeSectionHeader(body_, "Behavior"), 0, wxBOTTOM, 8);
    agentBox_ = check("Start new chats with agent mode enabled", agentDefaultOn_);
    hint("The robot button toggles agent mode for the current chat.", 14);
    meterBox_ = check("Show context meter in the top bar", contextMeterOn_);
    hint("Shows how full the model's context window is (tokens used / total).", 14);
    col->Add(MakeSectionDivider(body_), 0, wxEXPAND | wxBOTTOM, 14);

    // Connections
    col->Add(MakeSectionHeader(body_, "Connections"), 0, wxBOTTOM, 8);
    auto* providerRow = new wxBoxSizer(wxHORIZONTAL);
    providersText_ = new wxStaticText(body_, wxID_ANY, "No AI providers configured");

    providerRow->Add(providersText_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    providerRow->Add(MakeAccentButton(body_, kManageProvidersId, "Manage", 26), 0, wxALIGN_CENTER_VERTICAL);
    col->Add(providerRow, 0, wxEXPAND | wxBOTTOM, 6);
    hint("Add OpenRouter, OpenAI, or another AI provider. Manage other service keys here too.", 14, 520);
    // The notice takes up space only when the store has something to say; without a store or a
    // text no control is made and keyNotice_ is not set here.
    if (const std::string notice = secrets_ ? secrets_->ProtectionNotice() : std::string(); !notice.empty())
        keyNotice_ = hint(wxString::FromUTF8(notice), 14);
    col->Add(MakeSectionDivider(body_), 0, wxEXPAND | wxBOTTOM, 14);

    // Appearance
    col->Add(MakeSectionHeader(body_, "Appearance"), 0, wxBOTTOM, 8);
    auto* themeRow = new wxBoxSizer(wxHORIZONTAL);
    auto* themeLabel = new wxStaticText(body_, wxID_ANY, "Theme");
    themeLabel->SetMinSize(wxSize(90, -1));  // the height follows the theme's font
    themeRow->Add(themeLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    themeList_ = new wxChoice(body_, wxID_ANY);
    VtSetAccessibleName(themeList_, "Theme", VtAccessibleRole::kComboBox);
    const auto& choices = ThemeManager::GetThemeChoices();
    // Starts at 0, so a theme id that matches none of the choices shows the first one. The list's
    // order equals that of GetThemeChoices(), which OnOk relies on to turn the index back into an
    // id.
    int themeIndex = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        themeList_->Append(wxString::FromUTF8(choices[i].label));
        if (choices[i].id == themeId_)
            themeIndex = static_cast<int>(i);
    }
    if (!choices.empty())
        themeList_->SetSelection(themeIndex);
    themeRow->Add(themeList_, 1, wxALIGN_CENTER_VERTICAL);
    col->Add(themeRow, 0, wxEXPAND | wxBOTTOM, 14);
    auto* fontRow = new wxBoxSizer(wxHORIZONTAL);
    auto* fontLabel = new wxStaticText(body_, wxID_ANY, "Chat font size");
    fontLabel->SetFont(FontOf(this, 15, 600));
    fontRow->Add(fontLabel, 0, wxALIGN_CENTER_VERTICAL);
    fontRow->AddStretchSpacer();
    fontValue_ = MakeSmallText(body_, wxString::Format("%dpt", fontSize_), 600);
    fontRow->Add(fontValue_, 0, wxALIGN_CENTER_VERTICAL);
    col->Add(fontRow, 0, wxEXPAND | wxBOTTOM, 8);
    // The labels are made from the ticks themselves, so the two lists cannot drift apart when the
    // tick rule changes.
    const std::vector<int32_t> fontTicks = settings_rules::FontSizeTicks(fontSize_);
    std::vector<std::string> fontLabels;
    for (int32_t size : fontTicks)
        fontLabels.push_back(std::to_string(size));
    // Like the context slider, this writes the working value directly; OnOk only compares it.
    fontSlider_ = new TickSlider(body_, fontTicks, fontLabels, fontSize_,
                                 [this](int32_t value) {
                                     fontSize_ = value;
                                     fontValue_->SetLabel(wxString::Format("%dpt", value));
                                     RelayoutPage();
                                 },
                                 56);
    fontSlider_->SetSpokenName("Chat font size");
    col->Add(fontSlider_, 0, wxEXPAND | wxBOTTOM, 14);
    body_->SetSizer(col);
    auto* whole = new wxBoxSizer(wxVERTICAL);
    // The sizer item is kept because KeepClearOfRail() changes its right border later, when the
    // scroll bar comes or goes.
    bodyItem_ = whole->Add(body_, 0, wxEXPAND | wxRIGHT, 0);
    page_->SetSizer(whole);
    // Skip() lets the scrolled window do its own size handling too. The rail gap is settled before
    // the hints are wrapped, since WrapHints() subtracts that gap from the width.
    page_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        KeepClearOfRail();
        WrapHints();
    });
    // A wheel turned over a closed drop-down scrolls the page instead of changing the choice.
    for (wxChoice* choice : {modelList_, themeList_})
        choice->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& event) { ScrollPageByWheel(event); });

    // Button bar
    buttonBar_ = new wxPanel(this);
    // The desktop's own order of the two buttons.
    auto* bar = new wxStdDialogButtonSizer();
    // Made by hand and left out of accentButtons_, because ApplyTheme() gives Cancel a quieter
    // look than the accent buttons.
    cancelButton_ = new wxButton(buttonBar_, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    cancelButton_->SetFont(FontOf(this, 13, 600));
    VtFitToLabel(cancelButton_, -1, 32);
    bar->AddButton(cancelButton_);
    wxButton* ok = MakeAccentButton(buttonBar_, wxID_OK, "OK", 32);
    VtFitToLabel(ok, 96, 32);
    ok->SetDefault();
    bar->AddButton(ok);
    // wxStdDialogButtonSizer places its buttons only in Realize(), so both must have been added by
    // then.
    bar->Realize();
    buttonBar_->SetSizer(bar);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    // These margins add up to 54 pixels of height: 18 above and 18 below the page, and 18 below
    // the bar. SizeToDisplay() uses that sum, so the two must change together.
    outer->Add(page_, 1, wxEXPAND | wxALL, 18);
    outer->Add(buttonBar_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 18);
    SetSizer(outer);

    // Button events travel up from the page and the bar to the dialog, so one binding per id here
    // is enough. OK and Cancel are taken over as well, which sends both through EndWith().
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDownloadModels(); }, kDownloadId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnManageModels(); }, kManageModelsId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpenFolder(); }, kOpenFolderId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChangeFolder(); }, kChangeFolderId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnResetFolder(); }, kResetFolderId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnManageProviders(); }, kManageProvidersId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(wxID_CANCEL); }, wxID_CANCEL);
}

// Does not skip the event, so the drop-down under the pointer never sees it. One notch up,
// rotation 120 with delta 120 and 3 lines, moves the view from 10 to 10 - 3 = 7 scroll steps; a
// notch down moves it to 13.
void SettingsDialog::ScrollPageByWheel(const wxMouseEvent& event)
{
    // A sideways turn moves nothing, and the delta test also guards the division below.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() <= 0)
        return;
    int x = 0, y = 0;
    page_->GetViewStart(&x, &y);
    // Falls back to three lines when the system reports none, so the wheel still moves the page.
    const int lines = event.GetLinesPerAction() > 0 ? event.GetLinesPerAction() : 3;
    page_->Scroll(x, std::max(0, y - event.GetWheelRotation() / event.GetWheelDelta() * lines));
}

// Fills the drop-down and modelPaths_ in step: entry i of one is always entry i of the other, and
// OnOk depends on that. Any new entry must be added to both.
void SettingsDialog::FillModelList()
{
    modelList_->Clear();
    modelPaths_.clear();
    // A chat on a remote model shows that model, picked: choosing it again changes nothing.
    std::string connectionId, modelId;
    if (model_selection::ParseRemoteModelKey(modelPath_, connectionId, modelId)) {
        // The connection may have been deleted since the chat was started; the entry is then still
        // listed, with the connection's id in place of its name.
        const EndpointStore::Endpoint* connection = endpoints_ ? endpoints_->FindEndpoint(connectionId) : nullptr;
        std::string text = model_selection::RemoteModelDisplayName(connection, modelId);
        text += "  (" + (connection ? connection->display_name : connectionId) + ")";
        modelList_->Append(wxString::FromUTF8(text));
        modelPaths_.push_back(modelPath_);
        modelList_->SetSelection(0);
    }
    // With no local files the function ends early, after saying why: either the folder's own
    // problem or that nothing was found. A remote entry added above stays listed and selected.
    const std::vector<std::string> paths = ServerManager::ScanModelPaths();
    if (paths.empty()) {
        const std::string problem = ServerManager::ModelsFolderProblem();
        modelCount_->SetLabel(problem.empty()
                                  ? "No .gguf files found in: " + wxString::FromUTF8(ServerManager::GetModelsDir())
                                  : wxString::FromUTF8(problem));
        modelCount_->SetToolTip(modelCount_->GetLabel());  // the whole folder where it is shortened
        return;
    }
    // Remains wxNOT_FOUND when no scanned path equals modelPath_, and the selection is then not
    // touched, so a remote entry picked above stays picked.
    int selected = wxNOT_FOUND;
    for (const std::string& path : paths) {
        std::string text = ServerManager::ModelDisplayName(path);
        const wxFileName file(wxString::FromUTF8(path));
        // The size is an extra: a file that has vanished since the scan, or whose size cannot be
        // read, is still listed, just without it.
        if (file.FileExists()) {
            const wxULongLong size = file.GetSize();
            if (size != wxInvalidSize)
                text += "  (" + settings_rules::ModelSizeText(size.GetValue()) + ")";
        }
        modelList_->Append(wxString::FromUTF8(text));
        modelPaths_.push_back(path);
        // The index is taken from modelPaths_ and not from the scan, because a remote entry may
        // sit at 0. The second scanned path is then entry 2: three paths stored, minus one.
        if (path == modelPath_)
            selected = static_cast<int>(modelPaths_.size()) - 1;
    }
    // A conversation on a remote model (or none) keeps no entry selected, so OK leaves its
    // model alone unless the user picks one.
    if (selected != wxNOT_FOUND)
        modelList_->SetSelection(selected);
    modelCount_->SetLabel(wxString::Format("Found %zu model%s", paths.size(), paths.size() == 1 ? "" : "s"));
    modelCount_->SetToolTip(modelCount_->GetLabel());
}

// Shows the folder in use and, only while an override is active, the Reset button and the default
// folder line. It must run after each change of the override, as OnChangeFolder and OnResetFolder
// do.
void SettingsDialog::UpdateFolderRow()
{
    folderPath_->SetLabel(wxString::FromUTF8(ServerManager::GetModelsDir()));
    folderPath_->SetToolTip(folderPath_->GetLabel());
    const bool overridden = !ServerManager::IsCasualMode();
    resetButton_->Show(overridden);
    defaultFolder_->Show(overridden);
    defaultFolder_->SetLabel(overridden ? "Default:  " + wxString::FromUTF8(ServerManager::GetDefaultModelsDir())
                                        : wxString());
    // Showing or hiding controls changes the page's height, so its scroll range is worked out
    // again before the dialog itself is laid out.
    RelayoutPage();
    Layout();
}

void SettingsDialog::KeepClearOfRail()
{
    // The rail takes its width from the page's client area; the controls that end at the page's
    // right edge (values, buttons, dividers) would touch it. They keep the gap where the widest row
    // leaves room for it (on the least screen a thick rail leaves a little less).
    int gap = 0;
    // The page has no border, so a client area narrower than the window means the rail is there.
    // With a client width of 520 and a widest row of 514 the gap is at most 6; a row wider than
    // the page gives 0, not a negative border.
    if (page_->GetSize().x > page_->GetClientSize().x)
        gap = std::clamp(page_->GetClientSize().x - body_->GetSizer()->CalcMin().x, 0, kRailGap);
    // Stops here when nothing changed, so the size events that a new layout can cause do not set
    // off another one.
    if (bodyItem_->GetBorder() == gap)
        return;
    bodyItem_->SetBorder(gap);
    RelayoutPage();
}

// Fits the hints to the page's width without going past the limit each was made with. For a client
// width of 540 and no rail gap, width is 540 - 0 - 8 = 532: a 560 hint wraps at 532, a 520 hint
// stays at 520.
void SettingsDialog::WrapHints()
{
    const int width = page_->GetClientSize().x - bodyItem_->GetBorder() - 8;
    // Ignores widths too small to be a real layout, such as before the first sizing, and repeats
    // of the last width, so relaying out does not loop.
    if (width < 200 || width == hintsWidth_)
        return;
    hintsWidth_ = width;
    for (const Hint& h : hints_) {
        // Restores the unwrapped text first; wrapping an already wrapped label would keep its old
        // line breaks, and a hint could never widen again.
        h.label->SetLabel(h.text);
        h.label->Wrap(std::min(h.wrap, width));
    }
    RelayoutPage();
}

// Goes from the inside out: the body drops its cached best size and places its controls, the page
// places the body, and FitInside() then sets the scroll range from the result. Call it after any
// change of text or visibility on the page.
void SettingsDialog::RelayoutPage()
{
    body_->InvalidateBestSize();
    body_->Layout();
    page_->Layout();
    page_->FitInside();
}

// Counts the connections and, among them, those missing a key. Three connections, one of which
// sends no key, one with a stored key and one without, give listed 3 and withoutKey 1.
void SettingsDialog::UpdateProvidersText()
{
    // Every connection the provider list shows; those that send a key they do not have yet are
    // named as such.
    size_t listed = 0, withoutKey = 0;
    // An empty list stands in for a missing endpoint store, so the text is still written, with
    // both counts at 0.
    const std::vector<EndpointStore::Endpoint> none;
    for (const EndpointStore::Endpoint& e : endpoints_ ? endpoints_->endpoints : none) {
        ++listed;
        const bool sendsKey = e.auth_scheme == EndpointStore::AuthScheme::kBearer ||
                              e.auth_scheme == EndpointStore::AuthScheme::kXApiKey;
        // Without a secrets store no key can be found, so every connection that sends one counts
        // as lacking it.
        if (sendsKey && !(secrets_ && secrets_->HasSecret(e.secret_provider, e.secret_key)))
            ++withoutKey;
    }
    providersText_->SetLabel(wxString::FromUTF8(settings_rules::ProvidersText(listed, withoutKey)));
    providersText_->GetContainingSizer()->Layout();
}

// The recursive pass sets the general colours first; everything after it is an exception and would
// be lost if the order were turned round.
void SettingsDialog::ApplyTheme()
{
    const ThemeData& t = theme_;
    SetBackgroundColour(t.surfaceBackground);
    page_->SetBackgroundColour(t.surfaceBackground);
    body_->SetBackgroundColour(t.surfaceBackground);
    buttonBar_->SetBackgroundColour(t.surfaceBackground);
    vt_dialog_look::ApplyDialogThemeRecursive(this, t.text, t.inputBackground, t.text);
    for (wxPanel* divider : dividers_)
        divider->SetBackgroundColour(t.border);
    for (wxChoice* list : {modelList_, themeList_}) {
        list->SetBackgroundColour(t.inputBackground);
        list->SetForegroundColour(t.text);
    }
    modelCount_->SetForegroundColour(t.textSecondary);
    defaultFolder_->SetForegroundColour(t.textSecondary);
    for (wxCheckBox* box : {kvBox_, mtpBox_, agentBox_, meterBox_}) {
        box->SetBackgroundColour(t.surfaceBackground);
        box->SetForegroundColour(t.text);
    }
    for (TickSlider* slider : {contextSlider_, fontSlider_}) {
        // The slider paints itself from these fields, so setting them shows nothing until
        // Refresh() is called.
        slider->trackColour = t.border;
        slider->fillColour = t.accent;
        slider->knobColour = t.accent;
        slider->selectedLabelColour = t.text;
        slider->labelColour = t.textSecondary;
        slider->Refresh();
    }
    for (wxButton* button : accentButtons_) {
        button->SetBackgroundColour(t.accent);
        button->SetForegroundColour(t.textOnAccent);
        button->Refresh();
    }
    cancelButton_->SetBackgroundColour(t.surfaceBackground);
    cancelButton_->SetForegroundColour(t.textSecondary);
    cancelButton_->Refresh();
    Refresh();
}

// Adds up the page, the button bar and the margins, then lets the size rules fit that to the
// screen. A page needing 900 and a bar needing 32 make 900 + 32 + 54 = 986 of client height, to
// which the window frame is added.
void SettingsDialog::SizeToDisplay()
{
    const int contents = page_->GetSizer()->GetMinSize().GetHeight() + buttonBar_->GetSizer()->GetMinSize().GetHeight();
    const int needed = ClientToWindowSize(wxSize(-1, contents + 54)).GetHeight();
    const std::optional<wxSize> area = displayAreaHook ? displayAreaHook(this) : RealDisplayArea(this);
    // Zeros tell the size rules that no display was found.
    const auto size = settings_rules::SizeForDisplay(area ? area->GetWidth() : 0, area ? area->GetHeight() : 0, needed);
    page_->FitInside();
    // The minimum is set before the size, so the size is applied with the limit already in force.
    SetMinSize(wxSize(600, size.minHeight));
    SetSize(size.width, size.height);
    Layout();
}

// Rescans only when something was downloaded; otherwise the list and the current pick are left
// alone.
void SettingsDialog::OnDownloadModels()
{
    if (RunModelDownloaderDialog(this, &theme_, false).anyDownloaded)
        FillModelList();
}

// No result of the manager is read here, so the list is refilled every time, in case files are
// gone or new.
void SettingsDialog::OnManageModels()
{
    if (manageModelsRunner)
        manageModelsRunner(this, &theme_, loadedModel_, initialModel_);
    else
        RunModelManagerDialog(this, &theme_, loadedModel_, initialModel_, {});
    FillModelList();
}

void SettingsDialog::OnOpenFolder()
{
    // Makes sure the data folders are there first, so that the file manager is not sent to one
    // that does not exist yet.
    ServerManager::EnsureDataDirs();
    const std::string folder = ServerManager::GetModelsDir();
    VtLaunchPathInOS(this, folder,
                     wxString::FromUTF8("No program could be started to open folders. The models folder is " + folder +
                                        "."),
                     "Open folder");
}

// Applies the new folder at once, so the list can show its models while the dialog is still open;
// leaving without OK takes it back in the destructor. A cancelled choice or a folder that does not
// exist changes nothing.
void SettingsDialog::OnChangeFolder()
{
    VtFolderDialogRequest request;
    request.parent = this;
    request.title = "Choose models folder";
    request.defaultPath = wxString::FromUTF8(ServerManager::GetModelsDir());
    const wxString chosen = VtChooseFolder(request);
    if (chosen.empty() || !wxFileName::DirExists(chosen))
        return;
    // DirName reads the whole text as a folder; otherwise the last part of the path would be taken
    // for a file name.
    const wxFileName chosenDir = wxFileName::DirName(chosen);
    const wxFileName defaultDir = wxFileName::DirName(wxString::FromUTF8(ServerManager::GetDefaultModelsDir()));
    // Picking the default folder clears the override instead of storing the same path, so the
    // folder row shows no Reset for it.
    if (chosenDir.SameAs(defaultDir))
        ServerManager::SetModelsDirOverride("");
    else
        ServerManager::SetModelsDirOverride(chosen.utf8_string());
    UpdateFolderRow();
    FillModelList();
}

// An empty override means the default folder. Like a change, this is undone unless the dialog ends
// with OK.
void SettingsDialog::OnResetFolder()
{
    ServerManager::SetModelsDirOverride("");
    UpdateFolderRow();
    FillModelList();
}

// Opens the provider list if the stores can be written. A model chosen there also finishes this
// dialog as if OK had been pressed, so the other settings changed so far are accepted with it.
void SettingsDialog::OnManageProviders()
{
    if (!endpoints_) {
        VtShowMessageBox("Connection settings are not available. Restart Vantorell and try again.", "Connections",
                         wxOK | wxICON_INFORMATION, this);
        UpdateProvidersText();
        return;
    }
    bool finish = false;
    if (VtEnsureConnectionStoresWritable(this, endpoints_, secrets_)) {
        std::string chosen;
        const bool ok = providerListRunner ? providerListRunner(this, endpoints_, secrets_, &theme_, chosen)
                                           : RealProviderList(this, endpoints_, secrets_, &theme_, chosen);
        if (ok && !chosen.empty()) {
            // Kept apart from modelPath_, so changed_.model does not reflect this pick.
            chosenModelReference_ = chosen;
            finish = true;
        }
    }
    // Runs even if the list was cancelled, since connections or keys may have been edited before
    // that. OnOk() is held back until after it, because it ends the dialog.
    UpdateProvidersText();
    if (finish)
        OnOk();
}

// Gathers the values that the controls still hold, compares each with its initial value and ends
// with OK. The slider values are already in their members.
void SettingsDialog::OnOk()
{
    // With no selection modelPath_ keeps its value, so the model does not count as changed.
    const int model = modelList_->GetSelection();
    if (model != wxNOT_FOUND && static_cast<size_t>(model) < modelPaths_.size())
        modelPath_ = modelPaths_[static_cast<size_t>(model)];
    const int theme = themeList_->GetSelection();
    const auto& choices = ThemeManager::GetThemeChoices();
    if (theme != wxNOT_FOUND && static_cast<size_t>(theme) < choices.size())
        themeId_ = choices[static_cast<size_t>(theme)].id;
    kvCacheQ8_ = kvBox_->GetValue();
    mtpEnabled_ = mtpBox_->GetValue();
    agentDefaultOn_ = agentBox_->GetValue();
    contextMeterOn_ = meterBox_->GetValue();

    // The flags compare start and end only: a setting moved from 4096 to 8192 and back again is
    // reported as unchanged.
    changed_.model = modelPath_ != initialModel_;
    changed_.theme = themeId_ != initialTheme_;
    changed_.contextLength = contextLength_ != initialContext_;
    changed_.fontSize = fontSize_ != initialFont_;
    changed_.agentDefault = agentDefaultOn_ != initialAgent_;
    changed_.contextMeter = contextMeterOn_ != initialMeter_;
    changed_.kvCacheQ8 = kvCacheQ8_ != initialKv_;
    changed_.mtp = mtpEnabled_ != initialMtp_;
    changed_.modelsFolder = ServerManager::GetModelsDirOverride() != initialOverride_;
    // Must be set before the dialog goes away, or the destructor would put the old models folder
    // back.
    accepted_ = true;
    EndWith(wxID_OK);
}

// Ends the modal loop if there is one; otherwise it only records the code, as EndModal is not
// allowed outside a loop. The window is not hidden in that case.
void SettingsDialog::EndWith(int code)
{
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}
