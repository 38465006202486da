// The AI provider list, the guard that runs before any connection screen opens when a store's
// file could not be read, and the one-call setup of a named provider.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

#include "app/base/secrets_store.h"
#include "app/base/themes.h"
#include "inference/endpoint_store.h"

class EndpointEditDialog;
class wxButton;
class wxListCtrl;

class EndpointsDialog : public wxDialog {
public:
    EndpointsDialog(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, const ThemeData* theme);

    void RebuildList(const std::string& selectId);
    void UpdateButtonState();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    // Removes a deleted provider's key from the key store unless another provider uses it.
    void ForgetUnusedKey(const EndpointStore::Endpoint& removed);
    void OnManageKeys();

    // The model reference a provider editor returned ("remote:<id>/<model>"), or empty.
    const std::string& ChosenModel() const { return m_chosenModel; }
    wxListCtrl* List() const { return m_list; }
    const std::vector<std::string>& RowIds() const { return m_rowIds; }

    static constexpr int kAddId = 9199;
    static constexpr int kEditId = 9200;
    static constexpr int kDeleteId = 9201;
    static constexpr int kListId = 9202;
    static constexpr int kKeysId = 9203;

private:
    std::string SelectedId() const;
    void EndWith(int code);

    EndpointStore* m_endpoints;
    SecretsStore* m_secrets;
    const ThemeData* m_theme;
    wxListCtrl* m_list = nullptr;
    wxButton* m_add = nullptr;
    wxButton* m_edit = nullptr;
    wxButton* m_delete = nullptr;
    wxButton* m_close = nullptr;
    std::vector<std::string> m_rowIds;
    std::string m_chosenModel;
};

// True when both stores may be saved (or the user started fresh); false when cancelled.
bool VtEnsureConnectionStoresWritable(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets);

// Opens "Add AI provider" on its Local server tab (a saved local server's record in it). True when
// a provider was saved: `savedId` names it, `chosenModel` holds the model reference picked (empty
// when none was).
bool VtShowAddAIProvider(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, const ThemeData* theme,
                         std::string& chosenModel, std::string& savedId);

// Opens the provider editor for "openai", "openrouter", "custom", "chatgpt" or "local". True when
// it was saved; `result` then holds the chosen model reference (empty when none was picked).
bool VtShowAIConnectionSetup(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                             const ThemeData* theme, const std::string& providerKey, const std::string& modelSearch,
                             std::string* result);

// Replaceable for tests: runs nested dialogs modally and answers their result (default
// ShowModal). The provider editor's and the service keys dialog's runners.
using EndpointEditRunner = std::function<int(EndpointEditDialog&)>;
EndpointEditRunner SetEndpointEditRunner(EndpointEditRunner runner);
using ServiceKeysRunner = std::function<int(wxDialog&)>;
ServiceKeysRunner SetServiceKeysRunner(ServiceKeysRunner runner);
using ProviderListRunner = std::function<int(EndpointsDialog&)>;
ProviderListRunner SetProviderListRunner(ProviderListRunner runner);
// Shows the provider list modally through its runner.
int RunProviderList(EndpointsDialog& dialog);
