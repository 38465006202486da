// The service keys dialog: the keys skills use (and AI providers name) in the key store, with
// add, edit and delete, and the small editor that asks for one key. The dialog never saves the
// store; its caller does when it closes.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

#include "app/base/secrets_store.h"
#include "app/base/themes.h"

class EndpointStore;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

class ConnectionsDialog : public wxDialog {
public:
    ConnectionsDialog(wxWindow* parent, SecretsStore* secrets, const ThemeData* theme, const EndpointStore* endpoints);

    // Shows the key editor; on OK the four in-out values hold what the user entered (trimmed).
    bool PromptForConnection(const wxString& title, std::string& provider, std::string& key, std::string& value,
                             bool& isEnvRef, bool blankKeepsValue);
    // Display names (or ids) of the keyed providers that use this key, joined by ", ".
    std::string ProvidersUsingKey(const std::string& provider, const std::string& key) const;
    void RebuildList(const std::string& provider, const std::string& key);
    void UpdateButtonState();

    wxListCtrl* List() const { return m_list; }

    // Button and list ids.
    static constexpr int kAddId = 8999;
    static constexpr int kEditId = 9000;
    static constexpr int kDeleteId = 9001;
    static constexpr int kListId = 9002;

private:
    void OnAdd();
    void OnEdit();
    void OnDelete();
    bool SelectedKey(std::string& provider, std::string& key) const;
    bool ConfirmReplace(const std::string& provider, const std::string& key);
    // Stores the key (a reference or a literal) and shows it selected.
    void StoreKey(const std::string& provider, const std::string& key, const std::string& value, bool isEnvRef);

    SecretsStore* m_secrets;
    const ThemeData* m_theme;
    const EndpointStore* m_endpoints;
    wxListCtrl* m_list = nullptr;
    wxButton* m_add = nullptr;
    wxButton* m_edit = nullptr;
    wxButton* m_delete = nullptr;
    wxButton* m_close = nullptr;
};

class ConnectionEditDialog : public wxDialog {
public:
    ConnectionEditDialog(wxWindow* parent, const wxString& title, const std::string& provider, const std::string& key,
                         const std::string& value, bool isEnvRef, bool blankKeepsValue, const ThemeData& theme);

    void UpdateValueLabel();
    // Validates the fields; ends the dialog with OK or shows why not.
    void OnOK();

    std::string Provider() const;
    std::string Key() const;
    std::string Value() const;
    bool IsEnvRef() const;

    wxTextCtrl* ProviderField() const { return m_provider; }
    wxTextCtrl* KeyField() const { return m_key; }
    wxTextCtrl* EnvField() const { return m_envValue; }
    wxTextCtrl* SecretField() const { return m_secretValue; }
    wxRadioButton* LiteralRadio() const { return m_literal; }
    wxRadioButton* EnvRadio() const { return m_envRef; }
    wxStaticText* ValueLabel() const { return m_valueLabel; }
    wxStaticText* Hint() const { return m_hint; }

private:
    wxTextCtrl* m_provider = nullptr;
    wxTextCtrl* m_key = nullptr;
    wxRadioButton* m_literal = nullptr;
    wxRadioButton* m_envRef = nullptr;
    wxStaticText* m_valueLabel = nullptr;
    wxTextCtrl* m_envValue = nullptr;
    wxTextCtrl* m_secretValue = nullptr;
    wxStaticText* m_hint = nullptr;
    bool m_blankKeepsValue = false;
};

// "Invalid <field in lower case>": "<field> must use lowercase letters, numbers, and underscores
// only.\n\nExample: <example>".
void ShowInvalidIdentifierMessage(wxWindow* parent, const wxString& fieldName, const wxString& example);

// Replaceable for tests: runs a key editor modally and answers its result (default ShowModal).
using ConnectionEditRunner = std::function<int(ConnectionEditDialog&)>;
ConnectionEditRunner SetConnectionEditRunner(ConnectionEditRunner runner);
