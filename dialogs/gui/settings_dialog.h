// The modal "Settings" window of a main window: on one scrolling page the conversation's local
// model, the models folder, context length, 8-bit KV cache, multi-token prediction, two
// behaviour switches, the AI providers, the theme and the chat font size. It opens the model
// download dialog, the model manager and the AI provider list.
//
// It writes no setting itself except the models-folder override, stored at once by "Change" and
// "Reset" so the model list shows the folder's models, and put back when the dialog is left
// without OK. Everything else is handed back: after OK the caller reads the values and one
// changed flag per setting, and applies and saves what changed.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/themes.h"

class EndpointStore;
class SecretsStore;
class TickSlider;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxPanel;
class wxScrolledWindow;
class wxSizerItem;
class wxStaticText;

class SettingsDialog : public wxDialog {
public:
    SettingsDialog(wxWindow* parent, const std::string& conversationModel, const std::string& loadedModel,
                   const std::string& themeId, int32_t contextLength, int32_t fontSize, bool agentDefaultOn,
                   bool contextMeterOn, bool kvCacheQ8, bool mtpEnabled, const ThemeData& theme,
                   SecretsStore* secrets, EndpointStore* endpoints);
    ~SettingsDialog() override;

    // ---- results, read after OK ----
    struct Changed {
        bool model = false;
        bool theme = false;
        bool contextLength = false;
        bool fontSize = false;
        bool modelsFolder = false;
        bool agentDefault = false;
        bool contextMeter = false;
        bool kvCacheQ8 = false;
        bool mtp = false;
    };
    bool Accepted() const { return accepted_; }
    const Changed& GetChanged() const { return changed_; }
    const std::string& GetModelPath() const { return modelPath_; }
    const std::string& GetThemeId() const { return themeId_; }
    int32_t GetContextLength() const { return contextLength_; }
    int32_t GetFontSize() const { return fontSize_; }
    bool GetAgentDefaultOn() const { return agentDefaultOn_; }
    bool GetContextMeterOn() const { return contextMeterOn_; }
    bool GetKvCacheQ8() const { return kvCacheQ8_; }
    bool GetMtpEnabled() const { return mtpEnabled_; }
    // The connection model picked in the AI provider list ("remote:<id>/<model>"), or empty.
    const std::string& GetChosenModelReference() const { return chosenModelReference_; }

    // ---- seams ----
    // Opens the model manager (without eject) over `parent`. Unset: the real one, shown through
    // the modal hook.
    using ManageModelsRunner = std::function<void(wxWindow* parent, const ThemeData* theme,
                                                  const std::string& loadedModel, const std::string& conversationModel)>;
    static ManageModelsRunner manageModelsRunner;
    // Runs the AI provider list; answers true when it closed with OK, `chosen` then holds the
    // model reference it returned (may be empty). Unset: the real list, shown modally.
    using ProviderListRunner = std::function<bool(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                                                  const ThemeData* theme, std::string& chosen)>;
    static ProviderListRunner providerListRunner;
    // The client area (width, height) of the display that shows a window; unset: the real one.
    using DisplayAreaHook = std::function<std::optional<wxSize>(wxWindow* window)>;
    static DisplayAreaHook displayAreaHook;

    // ---- controls (tests drive them as a user would) ----
    wxChoice* ModelList() const { return modelList_; }
    const std::vector<std::string>& ModelListPaths() const { return modelPaths_; }
    wxStaticText* FolderPathText() const { return folderPath_; }
    wxStaticText* DefaultFolderText() const { return defaultFolder_; }
    wxStaticText* ModelCountText() const { return modelCount_; }
    wxStaticText* ContextValueText() const { return contextValue_; }
    wxStaticText* FontValueText() const { return fontValue_; }
    wxStaticText* ProvidersText() const { return providersText_; }
    // The line saying what protects the keys when no keyring answered; null otherwise.
    wxStaticText* KeyNoticeText() const { return keyNotice_; }
    wxButton* ChangeButton() const { return changeButton_; }
    wxButton* ResetButton() const { return resetButton_; }
    TickSlider* ContextSlider() const { return contextSlider_; }
    TickSlider* FontSlider() const { return fontSlider_; }
    wxChoice* ThemeList() const { return themeList_; }
    wxScrolledWindow* Page() const { return page_; }
    wxCheckBox* KvCacheBox() const { return kvBox_; }
    wxCheckBox* MtpBox() const { return mtpBox_; }
    wxCheckBox* AgentDefaultBox() const { return agentBox_; }
    wxCheckBox* ContextMeterBox() const { return meterBox_; }

    static constexpr int kDownloadId = 9301;
    static constexpr int kManageModelsId = 9302;
    static constexpr int kOpenFolderId = 9303;
    static constexpr int kChangeFolderId = 9304;
    static constexpr int kResetFolderId = 9305;
    static constexpr int kManageProvidersId = 9306;
    // The gap the page's controls keep to its scroll rail while the rail shows, room allowing.
    static constexpr int kRailGap = 10;

private:
    // Scrolls the page as a wheel event over it would.
    void ScrollPageByWheel(const wxMouseEvent& event);
    // After a row of the page changed size or a control was shown or hidden.
    void RelayoutPage();
    void BuildControls();
    wxStaticText* MakeSectionHeader(wxWindow* parent, const wxString& text);
    wxButton* MakeAccentButton(wxWindow* parent, wxWindowID id, const wxString& label, int height);
    wxPanel* MakeSectionDivider(wxWindow* parent);
    wxStaticText* MakeSmallText(wxWindow* parent, const wxString& text, int weight = wxFONTWEIGHT_NORMAL);
    void FillModelList();
    void UpdateFolderRow();
    void UpdateProvidersText();
    void ApplyTheme();
    void SizeToDisplay();

    void OnDownloadModels();
    void OnManageModels();
    void OnOpenFolder();
    void OnChangeFolder();
    void OnResetFolder();
    void OnManageProviders();
    void OnOk();
    void EndWith(int code);

    // given at opening
    std::string conversationModel_;
    std::string loadedModel_;
    const ThemeData& theme_;
    SecretsStore* secrets_;
    EndpointStore* endpoints_;
    // working values
    std::string modelPath_;
    std::string themeId_;
    int32_t contextLength_;
    int32_t fontSize_;
    bool agentDefaultOn_;
    bool contextMeterOn_;
    bool kvCacheQ8_;
    bool mtpEnabled_;
    // initial copies
    std::string initialModel_;
    std::string initialTheme_;
    int32_t initialContext_;
    int32_t initialFont_;
    bool initialAgent_;
    bool initialMeter_;
    bool initialKv_;
    bool initialMtp_;
    std::string initialOverride_;
    // results
    bool accepted_ = false;
    Changed changed_;
    std::string chosenModelReference_;
    std::vector<std::string> modelPaths_;
    // controls
    wxScrolledWindow* page_ = nullptr;
    wxPanel* body_ = nullptr;  // the page's only child, holding the controls
    wxPanel* buttonBar_ = nullptr;
    wxChoice* modelList_ = nullptr;
    wxStaticText* folderPath_ = nullptr;
    wxStaticText* defaultFolder_ = nullptr;
    wxStaticText* modelCount_ = nullptr;
    wxStaticText* contextValue_ = nullptr;
    wxStaticText* fontValue_ = nullptr;
    wxStaticText* providersText_ = nullptr;
    wxStaticText* keyNotice_ = nullptr;
    wxButton* changeButton_ = nullptr;
    wxButton* resetButton_ = nullptr;
    wxButton* cancelButton_ = nullptr;
    TickSlider* contextSlider_ = nullptr;
    TickSlider* fontSlider_ = nullptr;
    wxChoice* themeList_ = nullptr;
    wxCheckBox* kvBox_ = nullptr;
    wxCheckBox* mtpBox_ = nullptr;
    wxCheckBox* agentBox_ = nullptr;
    wxCheckBox* meterBox_ = nullptr;
    std::vector<wxButton*> accentButtons_;
    std::vector<wxPanel*> dividers_;
    // The hints with their whole text and widest wrap: they wrap again to a narrower page.
    struct Hint {
        wxStaticText* label;
        wxString text;
        int wrap;
    };
    std::vector<Hint> hints_;
    int hintsWidth_ = 0;
    void WrapHints();
    // The page's item for its controls, whose right border keeps them off the scroll rail.
    wxSizerItem* bodyItem_ = nullptr;
    void KeepClearOfRail();
};
