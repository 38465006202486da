// The service keys dialog and its key editor.
#include "dialogs/gui/connections_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_focus.h"
#include "app/base/gui/dialog_look.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/gui/os_services.h"
#include "inference/endpoint_store.h"

namespace {

using vt_dialog_look::Family;

// Keeps the replaceable runner in a function-local static, so it is built on first use and exists
// before any caller reaches it, whatever the order of static initialisation.
ConnectionEditRunner& EditRunner()
{
    static ConnectionEditRunner runner;
    return runner;
}

// Converts to UTF-8 before trimming, so the identifier check and the key store both work on the
// same bytes.
std::string Trimmed(const wxString& text)
{
    return TrimAsciiWhitespace(text.utf8_string());
}

wxString U8(const std::string& text) { return wxString::FromUTF8(text); }

// The pattern needs exactly two %s, filled in order: "Delete %s.%s?" with gmail and api_key gives
// "Delete gmail.api_key?".
wxString Format2(const char* pattern, const std::string& a, const std::string& b)
{
    return wxString::Format(wxString::FromUTF8(pattern), U8(a), U8(b));
}

// Finds the colour through a table of pointers to ThemeData members. The index must be below the
// table's length, and reordering that table changes the colours of the key editor.
wxColour Role(const ThemeData& theme, size_t index) { return theme.*ThemeData::ColourRoles()[index]; }

}  // namespace

// Moves the old runner out before the new one goes in and hands it back, so a caller can restore
// it later. Passing an empty runner brings back ShowModal.
ConnectionEditRunner SetConnectionEditRunner(ConnectionEditRunner runner)
{
    ConnectionEditRunner previous = std::move(EditRunner());
    EditRunner() = std::move(runner);
    return previous;
}

void ShowInvalidIdentifierMessage(wxWindow* parent, const wxString& fieldName, const wxString& example)
{
    VtShowMessageBox(fieldName + " must use lowercase letters, numbers, and underscores only.\n\nExample: " + example,
                     "Invalid " + fieldName.Lower(), wxOK | wxICON_WARNING, parent);
}

// ---- the dialog ----

ConnectionsDialog::ConnectionsDialog(wxWindow* parent, SecretsStore* secrets, const ThemeData* theme,
                                     const EndpointStore* endpoints)
    : wxDialog(parent, wxID_ANY, "Service keys", wxDefaultPosition, wxSize(580, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_secrets(secrets),
      m_theme(theme),
      m_endpoints(endpoints)
{
    VtKeepKeyboardFocus(this);
    // Stands in when no theme was passed. It is static so that the reference taken from it on the
    // next line never dangles.
    static const ThemeData kDark = ThemeManager::GetDarkTheme();
    const ThemeData& look = m_theme ? *m_theme : kDark;
    SetFont(wxFont(wxFontInfo(15)));
    auto* column = new wxBoxSizer(wxVERTICAL);
    // The column order given here is a contract: RebuildList writes provider, key and value to
    // columns 0, 1 and 2, and SelectedKey reads the first two back as the key's identity.
    const vt_dialog_look::ListPage page = vt_dialog_look::AddListPage(
        this, column, look,
        {Family::ServiceKeys,
         "Stored API keys for service skills. A Skill's scripts receive a key as an environment variable named "
         "<PROVIDER>_<KEY> (e.g. GMAIL_API_KEY) only when its SKILL.md lists that provider under ## Connections "
         "(e.g. - gmail).",
         540, kListId, {{"Provider", 140}, {"Key", 140}, {"Value", 240}}, kAddId, "Add...", kEditId, kDeleteId});
    const vt_dialog_look::ListButtons& row = page.buttons;
    m_list = page.list;
    m_add = row.add;
    m_edit = row.edit;
    m_delete = row.remove;
    m_close = row.close;
    SetSizer(column);

    vt_dialog_look::StyledParts parts;
    parts.reportList = m_list;
    parts.accent = {m_add, m_edit};
    parts.danger = {m_delete};
    parts.flat = {m_close};
    vt_dialog_look::ApplyDialogTheme(this, look, parts);

    // The list is filled before any handler is bound, so the button state is worked out by an
    // explicit call rather than by a selection event.
    RebuildList({}, {});
    UpdateButtonState();
    m_close->SetDefault();
    // Escape acts as the close id; without this wxDialog would look for a Cancel button first.
    SetEscapeId(wxID_CLOSE);

    vt_dialog_look::BindListPage(page, {[this] { OnAdd(); }, [this] { OnEdit(); }, [this] { OnDelete(); },
                                        [this] { UpdateButtonState(); }});
    // Expects the dialog to be running modally, since EndModal is called directly.
    m_close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CLOSE); });
}

// Walks the endpoints and collects those whose stored provider and key names both match exactly.
// Without an endpoint store the answer is empty, which OnEdit and OnDelete take as "nobody uses
// it" and leave their warning out.
std::string ConnectionsDialog::ProvidersUsingKey(const std::string& provider, const std::string& key) const
{
    if (!m_endpoints)
        return {};
    std::string names;
    for (const EndpointStore::Endpoint& e : m_endpoints->endpoints) {
        // Only these two schemes count as using a key, so an endpoint with another scheme is
        // passed over even if it still carries matching names.
        if (e.auth_scheme != EndpointStore::AuthScheme::kBearer && e.auth_scheme != EndpointStore::AuthScheme::kXApiKey)
            continue;
        if (e.secret_provider != provider || e.secret_key != key)
            continue;
        // The separator goes in front of every name but the first. An endpoint shown as
        // "OpenRouter" followed by an unnamed one with the id "local" gives "OpenRouter, local".
        names += (names.empty() ? "" : ", ") + (e.display_name.empty() ? e.id : e.display_name);
    }
    return names;
}

// Rebuilds every row from the store and selects the one matching both names; if either name is
// empty, nothing is selected. The callers here follow it with UpdateButtonState(), because
// clearing the list also drops the old selection.
void ConnectionsDialog::RebuildList(const std::string& provider, const std::string& key)
{
    // Cleared before the null check, so a dialog without a store shows an empty list instead of
    // stale rows.
    m_list->DeleteAllItems();
    if (!m_secrets)
        return;
    for (const SecretsStore::ConnectionRow& row : m_secrets->ListConnections()) {
        // InsertItem answers the index the row really got, and the other two columns are written
        // to that index.
        const long at = m_list->InsertItem(m_list->GetItemCount(), U8(row.provider));
        m_list->SetItem(at, 1, U8(row.key));
        m_list->SetItem(at, 2, U8(row.display));
        if (!provider.empty() && !key.empty() && row.provider == provider && row.key == key)
            vt_dialog_look::SelectRow(m_list, at);
    }
}

void ConnectionsDialog::UpdateButtonState()
{
    vt_dialog_look::EnableRowButtons(m_list, m_edit, m_delete);
}

// Reads the identity back from the row's text, so columns 0 and 1 must show the stored names
// unchanged; a prettier display form there would make the store lookups miss. With no row selected
// it answers false and leaves both outputs untouched.
bool ConnectionsDialog::SelectedKey(std::string& provider, std::string& key) const
{
    const long row = vt_dialog_look::SelectedRow(m_list);
    if (row < 0)
        return false;
    provider = m_list->GetItemText(row, 0).utf8_string();
    key = m_list->GetItemText(row, 1).utf8_string();
    return true;
}

// Runs a ConnectionEditDialog on the stack and copies its fields out only after OK. On any other
// result the four in-out values keep what the caller passed in, and the caller is expected to
// stop.
bool ConnectionsDialog::PromptForConnection(const wxString& title, std::string& provider, std::string& key,
                                            std::string& value, bool& isEnvRef, bool blankKeepsValue)
{
    static const ThemeData kDark = ThemeManager::GetDarkTheme();
    ConnectionEditDialog editor(this, title, provider, key, value, isEnvRef, blankKeepsValue, m_theme ? *m_theme : kDark);
    // An installed runner gets the fully built editor and decides the result itself, so the fields
    // are read the same way on both paths.
    const int result = EditRunner() ? EditRunner()(editor) : editor.ShowModal();
    if (result != wxID_OK)
        return false;
    provider = editor.Provider();
    key = editor.Key();
    value = editor.Value();
    isEnvRef = editor.IsEnvRef();
    return true;
}

// Answers true at once when the name is free and asks only when storing would overwrite a key. It
// uses m_secrets without a null check, so callers must have checked it, as OnAdd and OnEdit do.
bool ConnectionsDialog::ConfirmReplace(const std::string& provider, const std::string& key)
{
    if (!m_secrets->HasSecret(provider, key))
        return true;
    // wxNO_DEFAULT puts the default on Cancel, so a stray Enter does not overwrite the existing
    // key.
    return VtMacConfirm(Format2("A connection named %s.%s already exists. Replace it?", provider, key),
                        "Replace existing connection?", "Replace", wxICON_WARNING | wxNO_DEFAULT, this,
                        "Cancel") == wxYES;
}

// For a reference, value is the name of an environment variable; otherwise it is the key itself.
// Passing the wrong flag would store a secret as a variable name or the reverse. The store must
// not be null.
void ConnectionsDialog::StoreKey(const std::string& provider, const std::string& key, const std::string& value,
                                 bool isEnvRef)
{
    if (isEnvRef)
        m_secrets->SetSecretEnvRef(provider, key, value);
    else
        m_secrets->SetSecret(provider, key, value);
    RebuildList(provider, key);
    UpdateButtonState();
}

// Prompts, asks about a clash, then stores. Refusing to replace drops what was typed, and the
// editor is not opened again. The last argument is false because a new key has no earlier secret
// that a blank field could keep.
void ConnectionsDialog::OnAdd()
{
    if (!m_secrets)
        return;
    std::string provider, key, value;
    bool isEnvRef = false;
    if (!PromptForConnection("Add connection", provider, key, value, isEnvRef, false))
        return;
    if (!ConfirmReplace(provider, key))
        return;
    StoreKey(provider, key, value, isEnvRef);
}

// Edits or renames the selected key. All questions come before the first change to the store, so
// backing out at any of them leaves the old entry as it was.
void ConnectionsDialog::OnEdit()
{
    std::string oldProvider, oldKey;
    if (!m_secrets || !SelectedKey(oldProvider, oldKey))
        return;
    SecretsStore::SecretEntry entry;
    // The row may no longer match the store, for instance if the entry was removed while the list
    // was open, so the list is rebuilt instead of editing a missing key.
    if (!m_secrets->TryGetSecretEntry(oldProvider, oldKey, entry)) {
        VtShowMessageBox("Could not read the selected connection. The list will be refreshed.",
                         "Connection unavailable", wxOK | wxICON_WARNING, this);
        RebuildList({}, {});
        UpdateButtonState();
        return;
    }
    // Kind 0 is handled as a key stored directly; any other kind is handled as an environment
    // variable reference.
    const bool wasLiteral = entry.kind == 0;
    std::string provider = oldProvider, key = oldKey;
    // A stored secret is not put into the editor, whose field starts blank instead. A variable
    // name is not secret and is shown for editing.
    std::string value = wasLiteral ? std::string() : entry.value;
    bool isEnvRef = !wasLiteral;
    // Passing wasLiteral lets a blank secret field through only when there is an old secret to
    // keep. An entry that was a reference must be given a value when it is switched to a literal.
    if (!PromptForConnection("Edit connection", provider, key, value, isEnvRef, wasLiteral))
        return;
    // Changing either half is a rename: gmail.api_key to gmail.token moves the entry to a new
    // name.
    const bool renamed = provider != oldProvider || key != oldKey;
    if (renamed) {
        // Endpoints refer to a key by its two names, and this dialog does not rewrite them, so the
        // lookup uses the old names to find who would lose the key.
        const std::string users = ProvidersUsingKey(oldProvider, oldKey);
        if (!users.empty()) {
            const wxString message = wxString::Format(
                "%s.%s is the API key for %s. Renaming it means %s can't find its key until you edit it under "
                "AI providers.\n\nRename anyway?",
                U8(oldProvider), U8(oldKey), U8(users), U8(users));
            if (VtMacConfirm(message, "Key in use", "Rename", wxICON_WARNING | wxNO_DEFAULT, this, "Cancel") != wxYES)
                return;
        }
        // Asked only for a rename. With unchanged names the entry naturally exists, and the
        // question would come up on every edit.
        if (!ConfirmReplace(provider, key))
            return;
    }
    // A blank literal means "keep the secret". The old value was read before the editor opened and
    // must be filled in before the old entry is removed, or an empty key would be stored.
    if (!isEnvRef && value.empty() && wasLiteral)
        value = entry.value;
    // A rename is a removal followed by a store under the new names; without the removal both
    // names would hold the key.
    if (renamed)
        m_secrets->RemoveSecret(oldProvider, oldKey);
    StoreKey(provider, key, value, isEnvRef);
}

// Names the AI providers that depend on the key before asking, because they are the ones that stop
// working. Nothing is selected afterwards, so Edit and Delete are refreshed to match.
void ConnectionsDialog::OnDelete()
{
    std::string provider, key;
    if (!m_secrets || !SelectedKey(provider, key))
        return;
    wxString message = Format2("Delete %s.%s?", provider, key);
    if (const std::string users = ProvidersUsingKey(provider, key); !users.empty())
        message += wxString::Format("\n\nThis is the API key for %s. Its models stop working until you add a key again.",
                                    U8(users));
    if (VtMacConfirm(message, "Confirm", "Delete", wxICON_WARNING | wxNO_DEFAULT, this, "Cancel") != wxYES)
        return;
    m_secrets->RemoveSecret(provider, key);
    RebuildList({}, {});
    UpdateButtonState();
}

// ---- the key editor ----

ConnectionEditDialog::ConnectionEditDialog(wxWindow* parent, const wxString& title, const std::string& provider,
                                           const std::string& key, const std::string& value, bool isEnvRef,
                                           bool blankKeepsValue, const ThemeData& theme)
    : wxDialog(parent, wxID_ANY, title), m_blankKeepsValue(blankKeepsValue)
{
    VtKeepKeyboardFocus(this);
    SetBackgroundColour(Role(theme, 5));
    SetFont(wxFont(wxFontInfo(15)));
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Collected so that the hints can get their own colour again after the recursive theming below
    // has painted every child alike.
    std::vector<wxStaticText*> hints;
    auto hint = [&](const wxString& text) {
        auto* t = new wxStaticText(this, wxID_ANY, text);
        t->SetFont(wxFont(wxFontInfo(13)));
        t->Wrap(420);
        hints.push_back(t);
        return t;
    };
    // Builds one label-and-field row. A second field shares the row with equal proportion; a
    // hidden control takes no space in a sizer, so whichever field is shown gets the full width.
    // An empty label sets no accessible name, which the caller must then do itself.
    auto fieldRow = [&](const wxString& label, wxWindow* field, wxWindow* second, wxStaticText** labelOut) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* l = new wxStaticText(this, wxID_ANY, label);
        l->SetMinSize(wxSize(140, -1));
        if (labelOut)
            *labelOut = l;
        row->Add(l, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
        // The spoken name drops the trailing colon: "Provider name:" is announced as "Provider
        // name".
        if (!label.empty())
            VtSetAccessibleName(field, label.BeforeLast(':'), VtAccessibleRole::kText);
        row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
        if (second)
            row->Add(second, 1, wxALIGN_CENTER_VERTICAL);
        return row;
    };
    m_provider = new wxTextCtrl(this, wxID_ANY, U8(provider), wxDefaultPosition, wxSize(280, -1));
    column->Add(fieldRow("Provider name:", m_provider, nullptr, nullptr), 0, wxEXPAND | wxALL, 12);
    column->Add(hint("Lowercase letters, numbers, and underscores. Examples: gmail, smartsheet, runpod."), 0,
                wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // An empty key name is prefilled with "api_key", so adding a usual key needs only the provider
    // and the value.
    m_key = new wxTextCtrl(this, wxID_ANY, U8(key.empty() ? "api_key" : key), wxDefaultPosition, wxSize(280, -1));
    column->Add(fieldRow("Key name:", m_key, nullptr, nullptr), 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    column->Add(hint(wxString::FromUTF8("Lowercase identifier. Becomes the suffix of the injected env var, e.g. "
                                        "'api_key' \u2192 GMAIL_API_KEY.")),
                0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    column->Add(vt_dialog_look::MakeHairline(this, theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    auto* storage = new wxStaticText(this, wxID_ANY, "Storage:");
    storage->SetFont(wxFont(wxFontInfo(GetFont().GetPointSize()).Weight(600)));
    column->Add(storage, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // wxRB_GROUP starts the group and the next radio button joins it, so these two must be created
    // one directly after the other to exclude each other.
    m_literal = new wxRadioButton(this, wxID_ANY, "Paste value directly into secrets.json", wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
    m_envRef = new wxRadioButton(this, wxID_ANY, "Reference an environment variable");
    (isEnvRef ? m_envRef : m_literal)->SetValue(true);
    column->Add(m_literal, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    column->Add(m_envRef, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // The value goes into the field of its own kind and the other field starts empty, so a
    // variable name never appears as a secret or the reverse.
    m_envValue = new wxTextCtrl(this, wxID_ANY, isEnvRef ? U8(value) : wxString(), wxDefaultPosition, wxSize(280, -1));
    m_secretValue = new wxTextCtrl(this, wxID_ANY, isEnvRef ? wxString() : U8(value), wxDefaultPosition,
                                   wxSize(280, -1), wxTE_PASSWORD);
    // The two share a label that names the one shown.
    VtSetAccessibleName(m_envValue, "Env var name", VtAccessibleRole::kText);
    VtSetAccessibleName(m_secretValue, "API key value", VtAccessibleRole::kText);
    column->Add(fieldRow(wxString(), m_envValue, m_secretValue, &m_valueLabel), 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    // Created empty because UpdateValueLabel() writes its text; that call must come after both
    // value fields, the label and this hint exist.
    m_hint = hint(wxString());
    column->Add(m_hint, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    column->Add(vt_dialog_look::MakeHairline(this, theme), 0, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = vt_dialog_look::MakeFlatButton(this, wxID_CANCEL, "Cancel", theme, Family::ServiceKeys);
    auto* ok = vt_dialog_look::MakeAccentButton(this, wxID_OK, "OK", theme, Family::ServiceKeys);
    ok->SetMinSize(wxSize(96, 32));
    buttons->AddStretchSpacer();
    buttons->Add(cancel, 0, wxRIGHT, 12);
    buttons->Add(ok, 0);
    column->Add(buttons, 0, wxEXPAND | wxALL, 12);
    SetSizer(column);
    // Runs before Fit() so that the dialog is sized with the real label and hint text and only one
    // value field visible.
    UpdateValueLabel();
    Fit();
    SetMinSize(GetSize());

    // The recursive pass goes first; the button, hint and radio colours set after it would
    // otherwise be overwritten.
    vt_dialog_look::ApplyDialogThemeRecursive(this, Role(theme, 7), Role(theme, 3), Role(theme, 7));
    VtSetReadableColours(ok, Role(theme, 9), Role(theme, 10));
    cancel->SetBackgroundColour(Role(theme, 5));
    cancel->SetForegroundColour(Role(theme, 8));
    for (wxStaticText* h : hints)
        h->SetForegroundColour(Role(theme, 8));
    for (wxRadioButton* r : {m_literal, m_envRef}) {
        r->SetForegroundColour(Role(theme, 7));
        r->SetBackgroundColour(Role(theme, 5));
    }

    m_literal->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateValueLabel(); });
    m_envRef->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateValueLabel(); });
    // The handler does not skip the event, so wxDialog's own OK handling does not run and a failed
    // validation leaves the editor open.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
    ok->SetDefault();
    m_provider->SetFocus();
}

// Makes the visible field, its label and the hint follow the radio buttons. Only visibility
// changes, so text typed in one field is still there after switching away and back.
void ConnectionEditDialog::UpdateValueLabel()
{
    const bool env = m_envRef->GetValue();
    m_envValue->Show(env);
    m_secretValue->Show(!env);
    if (env) {
        m_valueLabel->SetLabel("Env var name:");
        m_hint->SetLabel("Name of the environment variable holding the actual key, e.g. GMAIL_API_KEY.");
    } else {
        m_valueLabel->SetLabel("API key value:");
        wxString text = "Stored encrypted in secrets.json, readable only by your user account.";
        if (m_blankKeepsValue)
            text += " Leave blank to keep the existing secret.";
        m_hint->SetLabel(text);
    }
    // SetLabel replaced the wrapped text, so the hint is wrapped again, and Layout() then places
    // the rows for the new height.
    m_hint->Wrap(420);
    Layout();
}

std::string ConnectionEditDialog::Provider() const { return Trimmed(m_provider->GetValue()); }
std::string ConnectionEditDialog::Key() const { return Trimmed(m_key->GetValue()); }
bool ConnectionEditDialog::IsEnvRef() const { return m_envRef->GetValue(); }
// Reads only the field of the chosen kind; text left in the hidden one is ignored.
std::string ConnectionEditDialog::Value() const
{
    return Trimmed((IsEnvRef() ? m_envValue : m_secretValue)->GetValue());
}

// Stops at the first problem, shows one message and puts the focus on the field concerned.
// Emptiness is tested before the identifier rule, so a blank field is reported as missing and not
// as badly formed.
void ConnectionEditDialog::OnOK()
{
    const auto missing = [this](const wxString& text, wxWindow* field) {
        VtShowMessageBox(text, "Missing field", wxOK | wxICON_INFORMATION, this);
        field->SetFocus();
    };
    wxTextCtrl* valueField = IsEnvRef() ? m_envValue : m_secretValue;
    if (Provider().empty())
        return missing("Provider name is required.", m_provider);
    if (Key().empty())
        return missing("Key name is required.", m_key);
    if (!vt_ascii::IsIdentifier(Provider())) {
        ShowInvalidIdentifierMessage(this, "Provider name", "gmail");
        m_provider->SetFocus();
        return;
    }
    if (!vt_ascii::IsIdentifier(Key())) {
        ShowInvalidIdentifierMessage(this, "Key name", "api_key");
        m_key->SetFocus();
        return;
    }
    // A blank value passes in one case only: a literal in an editor that may keep the old secret.
    // OnEdit then fills the old value in.
    if (Value().empty() && !(!IsEnvRef() && m_blankKeepsValue))
        return missing(IsEnvRef() ? "Environment variable name is required." : "API key value is required.",
                       valueField);
    // EndModal is valid only in a modal loop. Outside one, as when a runner drives the editor
    // without showing it, the result is left in the return code.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}
