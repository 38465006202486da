// The provider editor's "Advanced" section: the record's id, chat path and key reference, how
// tool calls are exchanged, which reasoning dialect requests use, and the resolved request URL.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_look.h"
#include "dialogs/providers/model_probe.h"
#include "dialogs/providers/provider_texts.h"

using vt_provider_texts::Trim;
using vt_provider_texts::U8;

namespace {

// The position in this table is the row number of the choice built in BuildAdvancedPane and of the
// captions in UpdateAdvancedSummary, so a new dialect needs an entry at the same place in all
// three, and the literal 4 in the bounds raised with them. Row 0 is Auto and has no name of its
// own.
const char* const kDialects[] = {"", "openai", "openrouter", "template"};

}  // namespace

int EndpointEditDialog::DialectIndex(const std::string& dialect)
{
    // Starts at 1 so that the empty entry is not compared: "openrouter" gives 2, while an empty or
    // unknown dialect falls through to row 0. For an unknown one the choice then shows Auto, and
    // only m_loadedDialect still holds the real text.
    for (int i = 1; i < 4; ++i)
        if (dialect == kDialects[i])
            return i;
    return 0;
}

// Only creates and wires the controls; LoadAdvancedFields and LoadEndpointFields fill them later.
// BuildLeftPane calls it last, and ApplyProviderMode shows or hides the section as a whole.
wxWindow* EndpointEditDialog::BuildAdvancedPane(wxWindow* parent)
{
    m_adv.m_advanced = new DisclosureSection(parent, "Advanced");
    wxWindow* pane = m_adv.m_advanced->GetPane();
    // Each label stands above its field: beside them the fields would ask for more than the
    // column's width, and the sizers would squeeze a control below the least the toolkit can draw
    // it in. A long address is shortened in the middle (whole in its tooltip) for the same reason.
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(8);
    auto row = [&](const char* label, wxWindow* field) {
        if (field->GetChildren().empty())  // a box of labelled radio buttons speaks for itself
            VtSetAccessibleName(field, label,
                                dynamic_cast<wxChoice*>(field) ? VtAccessibleRole::kComboBox : VtAccessibleRole::kText);
        column->Add(new wxStaticText(pane, wxID_ANY, label), 0, wxBOTTOM, 4);
        column->Add(field, 0, wxEXPAND | wxBOTTOM, 8);
    };
    m_idField = new wxTextCtrl(pane, wxID_ANY);
    // The id can be typed only while the provider is new; for an existing record it is shown but
    // stays greyed.
    m_idField->Enable(m_isNew);
    row("Id", m_idField);
    m_chatPathField = new wxTextCtrl(pane, wxID_ANY);
    row("Chat path", m_chatPathField);
    m_keySetField = new wxComboBox(pane, wxID_ANY);
    row("Key set", m_keySetField);
    m_keyNameField = new wxComboBox(pane, wxID_ANY);
    row("Key name", m_keyNameField);
    auto* keyTypes = new wxPanel(pane, wxID_ANY);
    auto* keyTypesColumn = new wxBoxSizer(wxVERTICAL);
    // wxRB_GROUP opens a group that the next two buttons join, so choosing one clears the others.
    // The tool call buttons below open a second group on a panel of their own, which keeps the two
    // choices independent.
    m_bearerRadio = new wxRadioButton(keyTypes, wxID_ANY, "Bearer token", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_xApiKeyRadio = new wxRadioButton(keyTypes, wxID_ANY, "x-api-key header");
    m_noKeyRadio = new wxRadioButton(keyTypes, wxID_ANY, "No key (local server)");
    for (wxRadioButton* r : {m_bearerRadio, m_xApiKeyRadio, m_noKeyRadio}) {
        keyTypesColumn->Add(r, 0, wxBOTTOM, 4);
        r->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnKeyTypeChanged(); });
    }
    keyTypes->SetSizer(keyTypesColumn);
    row("Key type", keyTypes);
    auto* tools = new wxPanel(pane, wxID_ANY);
    auto* toolsColumn = new wxBoxSizer(wxVERTICAL);
    m_adv.m_nativeToolsRadio =
        new wxRadioButton(tools, wxID_ANY, "Native function calls", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_adv.m_xmlToolsRadio = new wxRadioButton(tools, wxID_ANY, "XML fallback");
    toolsColumn->Add(m_adv.m_nativeToolsRadio, 0, wxBOTTOM, 4);
    toolsColumn->Add(m_adv.m_xmlToolsRadio, 0, wxBOTTOM, 4);
    tools->SetSizer(toolsColumn);
    row("Tool calls", tools);
    const wxString dialects[] = {"Auto (detect from host)", "OpenAI", "OpenRouter", "Chat template"};
    // The row order has to match kDialects, because SelectedDialect turns the row number straight
    // into a table entry.
    m_adv.m_reasoningChoice = new wxChoice(pane, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, dialects);
    m_adv.m_reasoningChoice->SetSelection(0);
    row("Reasoning", m_adv.m_reasoningChoice);
    m_adv.m_resolvedUrl = new wxStaticText(pane, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    // The small minimum, together with the no-autoresize style, keeps a long address from widening
    // the column: the text is cut in its middle instead.
    m_adv.m_resolvedUrl->SetMinSize(wxSize(40, -1));
    m_notes.push_back(m_adv.m_resolvedUrl);
    column->Add(m_adv.m_resolvedUrl, 0, wxEXPAND | wxBOTTOM, 8);
    // The button's words fit the narrowest pane; the note under it says the rest.
    m_adv.m_typeIds = vt_dialog_look::MakeFlatButton(pane, wxID_ANY, "Type model IDs...", *m_theme,
                                               vt_dialog_look::Family::Providers, 32);
    m_adv.m_typeIds->SetToolTip("For services without a model catalog. The connection is not checked by this shortcut.");
    auto* typeIdsNote = new wxStaticText(pane, wxID_ANY, wxString());
    SetPaneText(typeIdsNote, "For services without a model catalog: the connection is not checked.", 24);
    m_notes.push_back(typeIdsNote);
    m_adv.m_typeIds->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnTypeModelIds(); });
    column->Add(m_adv.m_typeIds, 0, wxBOTTOM, 4);
    column->Add(typeIdsNote, 0, wxBOTTOM, 8);
    pane->SetSizer(column);

    for (wxRadioButton* r : {m_adv.m_nativeToolsRadio, m_adv.m_xmlToolsRadio})
        r->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            InvalidateTest();
            UpdateAdvancedSummary();
        });
    m_adv.m_reasoningChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // A choice by hand drops the remembered dialect. Without this, a record loaded with
        // "openai" and then set to Auto would still report "openai", because SelectedDialect falls
        // back to the loaded text on row 0.
        m_adv.m_loadedDialect.clear();
        InvalidateTest();
        UpdateAdvancedSummary();
    });
    m_chatPathField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        InvalidateTest();
        UpdateResolvedUrl();
    });
    // Opening or closing the section changes the column's height, so the scroll range has to be
    // worked out again.
    m_adv.m_advanced->OnToggled([this] { RelayoutConnectionPane(); });
    return m_adv.m_advanced;
}

void EndpointEditDialog::LoadAdvancedFields(const EndpointStore::Endpoint& record)
{
    // A protocol other than XML shows as native, and both buttons are set so that neither keeps
    // the state of the record loaded before.
    m_adv.m_nativeToolsRadio->SetValue(record.protocol != kToolProtocolXml);
    m_adv.m_xmlToolsRadio->SetValue(record.protocol == kToolProtocolXml);
    m_adv.m_reasoningChoice->SetSelection(DialectIndex(record.reasoning_dialect));
    m_adv.m_loadedDialect = record.reasoning_dialect;
    // Preset 3 is the ChatGPT plan, which has no use for these settings. A new Custom provider
    // (preset 2) opens the section at once, so its chat path and key fields are in view.
    m_adv.m_advanced->Show(m_preset != 3);
    if (m_isNew && m_preset == 2)
        m_adv.m_advanced->Expand();
    // Reads the address and chat path fields, so LoadEndpointFields has to fill both before it
    // calls this method. It does so with ChangeValue, which sends no event, and the line would
    // otherwise keep the previous record's address.
    UpdateResolvedUrl();
    UpdateAdvancedSummary();
}

ToolProtocol EndpointEditDialog::SelectedToolProtocol() const
{
    return m_adv.m_xmlToolsRadio && m_adv.m_xmlToolsRadio->GetValue() ? kToolProtocolXml : kToolProtocolNative;
}

std::string EndpointEditDialog::SelectedDialect() const
{
    const int index = m_adv.m_reasoningChoice ? m_adv.m_reasoningChoice->GetSelection() : 0;
    // Rows 1 to 3 name a dialect. Row 0, or -1 when nothing is selected, returns the loaded text,
    // so a dialect this table does not know survives opening and saving the record untouched.
    return index >= 1 && index < 4 ? kDialects[index] : m_adv.m_loadedDialect;
}

void EndpointEditDialog::UpdateResolvedUrl()
{
    if (!m_adv.m_resolvedUrl)
        return;
    const std::string url = JoinEndpointUrl(Trim(m_baseUrlField->GetValue()), Trim(m_chatPathField->GetValue()));
    const std::string text = url.empty() ? "POST <base URL + chat path>" : "POST " + url;
    m_adv.m_resolvedUrl->SetLabel(U8(text));
    m_adv.m_resolvedUrl->SetToolTip(U8(text));
}

void EndpointEditDialog::UpdateAdvancedSummary()
{
    // The section is created before the choice and the radio buttons inside it, so this check does
    // not cover them: call this only once BuildAdvancedPane has finished.
    if (!m_adv.m_advanced)
        return;
    std::string caption = "Advanced";
    if (m_preset != 3) {
        static const char* kSummaries[] = {"auto reasoning", "OpenAI reasoning", "OpenRouter reasoning",
                                           "template reasoning"};
        const int index = m_adv.m_reasoningChoice->GetSelection();
        // A selection of -1 is read as row 0. Row 1 with the XML button set gives "Advanced ·
        // OpenAI reasoning, XML tools"; the ChatGPT plan keeps the bare "Advanced".
        caption += std::string(" \u00b7 ") + kSummaries[index >= 0 && index < 4 ? index : 0];
        if (m_adv.m_xmlToolsRadio->GetValue())
            caption += ", XML tools";
    }
    m_adv.m_advanced->SetLabel(U8(caption));
}
