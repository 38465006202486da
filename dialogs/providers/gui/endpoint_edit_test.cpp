// The provider editor's model test: the checks before it starts, the worker, showing its
// verdict in the test row and the footer, and making a result stale when settings change.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wrapsizer.h>

#include <cstdio>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/dialog_look.h"
#include "dialogs/providers/model_probe.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"
#include "inference/target_resolution.h"
#include "server/model_selection.h"

using vt_provider_texts::Trim;
using vt_provider_texts::U8;

namespace {

// Tests the highlighted model with a plain chat and, where tools apply, a tool call, then reports
// the outcome beside the button and in the footer. OnTestConnection checks the settings, packs
// them into a self-contained request and hands it to a worker; OnConnectionTested receives the
// verdict. The two are tied together by m_testGeneration, which InvalidateTest raises when
// settings change, so that a late answer to old settings is discarded. m_testRunning blocks a
// second test, while m_testResultShown records that a verdict is on screen and can go stale.
std::string Seconds(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

void EndpointEditDialog::BuildTestRow(wxWindow* pane, wxSizer* column)
{
    auto* testRow = new wxWrapSizer(wxHORIZONTAL);
    m_test.m_testButton = vt_dialog_look::MakeFlatButton(pane, wxID_ANY, "Test model", *m_theme,
                                                         vt_dialog_look::Family::Providers, 32);
    auto* at = new wxStaticText(pane, wxID_ANY, "at");
    // The order must match kLevels in OnTestConnection, which turns the selected position into the
    // level sent; "Off" at position 1 goes out as "none".
    const wxString levels[] = {"Auto", "Off", "Low", "Medium", "High"};
    m_test.m_testLevel = new wxChoice(pane, wxID_ANY, wxDefaultPosition, wxDefaultSize, 5, levels);
    m_test.m_testLevel->SetSelection(0);
    m_test.m_testLevel->SetToolTip("Reasoning level used for the test");
    VtSetAccessibleName(m_test.m_testLevel, "Reasoning level for the test", VtAccessibleRole::kComboBox);
    auto* reasoning = new wxStaticText(pane, wxID_ANY, "reasoning");
    m_test.m_testStatus = new wxStaticText(pane, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    m_test.m_testDetail = new wxStaticText(pane, wxID_ANY, wxString());
    testRow->Add(m_test.m_testButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    testRow->Add(at, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    testRow->Add(m_test.m_testLevel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    testRow->Add(reasoning, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    testRow->Add(m_test.m_testStatus, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    testRow->Add(m_test.m_testDetail, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(testRow, 0, wxEXPAND | wxTOP, 10);
    m_test.m_testNote = new wxStaticText(pane, wxID_ANY, wxString());
    m_notes.push_back(m_test.m_testNote);
    column->Add(m_test.m_testNote, 0, wxTOP, 4);
    m_test.m_testButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnTestConnection(); });
    // A result holds for one reasoning level, so choosing another makes it stale.
    m_test.m_testLevel->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { InvalidateTest(); });
}

// True while a test runs and, once a current verdict is shown, until InvalidateTest clears it or a
// new test begins.
bool EndpointEditDialog::TestHoldsStatus() const { return m_test.m_testRunning || m_test.m_testResultShown; }

void EndpointEditDialog::EnableTestButton(bool tickedModelHighlighted)
{
    // A highlighted model is not enough: during a test the button stays disabled even if the
    // selection changes.
    m_test.m_testButton->Enable(tickedModelHighlighted && !m_test.m_testRunning);
}

// Each check ends the attempt before any test state or widget in the row is touched, so a refused
// start leaves an earlier verdict standing. Once all have passed, the request is complete and the
// row switches to "Testing...".
void EndpointEditDialog::OnTestConnection()
{
    if (m_test.m_testRunning)
        return;
    const std::string base = vt_providers::NormalizeBaseUrl(Trim(m_baseUrlField->GetValue()));
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) {
        SetFetchStatus(std::string(kFailureMark) + "The address must start with http:// or https://.");
        return;
    }
    // With m_rawShown set there is no highlighted row to use, so the id stays empty and the search
    // below is meant to end in the "Select a checked model" message.
    const int row = m_rawShown ? -1 : HighlightedRow();
    const std::string id = row >= 0 ? m_listedIds[row] : std::string();
    const EndpointStore::Model* model = nullptr;
    // The highlighted model must also be ticked for the picker; a listed but unticked one is not
    // tested.
    for (const EndpointStore::Model& m : m_models)
        if (m.show_in_picker && m.id == id) {
            model = &m;
            break;
        }
    if (!model) {
        SetFetchStatus("Select a checked model to test.");
        return;
    }
    if (model->image_output) {
        SetFetchStatus("This test checks text and tools. Test image generation in a chat.");
        return;
    }
    // The path is resolved for this model id as well as the address, so the same provider can pass
    // here with one model and be refused with another.
    if (vt_providers::IsResponsesPath(vt_responses::ResolveChatPath(base, Trim(m_chatPathField->GetValue()), id))) {
        SetFetchStatus("This model uses OpenAI Responses. Test it by sending a chat message (and a tool request with "
                       "Agent mode on); this test only speaks Chat Completions.");
        return;
    }
    ModelTestRequest request;
    request.model_id = id;
    // A model with tools switched off skips the tool step whatever protocol is selected. The note
    // gives the reason for a skip; with the native protocol it is filled in too, but the step runs
    // and the note is not needed.
    if (model->no_tools) {
        request.tool_step = false;
        request.tool_note = "Agent tools is off";
    } else {
        request.tool_step = SelectedToolProtocol() == kToolProtocolNative;
        request.tool_note = "XML fallback is selected";
    }
    static const char* kLevels[] = {"auto", "none", "low", "medium", "high"};
    const int selection = m_test.m_testLevel->GetSelection();
    // "Medium" is position 3 and gives "medium". No selection is reported as -1, which falls back
    // to "auto" instead of indexing outside the array.
    request.level = kLevels[selection >= 0 && selection < 5 ? selection : 0];
    request.dialect = GetEndpoint().reasoning_dialect;
    // The endpoint's own dialect wins. If it has none, the address decides: preset 0 means
    // "openai", anything else "openrouter".
    if (request.dialect.empty())
        request.dialect = DetectPreset(base, EndpointStore::AuthScheme::kBearer) == 0 ? "openai" : "openrouter";
    // Turning reasoning off for a model that requires it would test a setting it cannot run with,
    // so the user is sent back to the level choice.
    if (request.level == "none" && vt_reasoning::RequiresReasoning(id, request.dialect == "openai")) {
        SetFetchStatus("This model requires reasoning. Pick Low or Auto for the test.");
        m_test.m_testLevel->SetFocus();
        return;
    }
    const std::optional<std::string> key = KeyToSend();
    // No value means stop, while an empty string means there is a key setting but no key; the next
    // check lets the empty one through only when the provider needs none.
    if (!key)
        return;
    request.key = *key;
    if (!NoKeySelected() && request.key.empty()) {
        SetFetchStatus("Paste an API key first.");
        return;
    }
    // An empty key leaves both header fields unset, so no authentication header is requested.
    // Otherwise x-api-key carries the bare key, and Authorization puts "Bearer " in front of it.
    if (!request.key.empty()) {
        if (m_xApiKeyRadio->GetValue()) {
            request.header_name = "x-api-key";
            request.header_value = request.key;
        } else {
            request.header_name = "Authorization";
            request.header_value = "Bearer " + request.key;
        }
    }
    request.url = JoinEndpointUrl(base, Trim(m_chatPathField->GetValue()));
    request.extra_headers = m_extraHeaders;

    // Set before the worker starts, so that a further click returns at the top of this method.
    m_test.m_testRunning = true;
    m_test.m_testResultShown = false;
    m_test.m_testButton->Disable();
    m_test.m_testStatus->SetForegroundColour(Colour(8));
    m_test.m_testStatus->SetLabel("Testing...");
    m_test.m_testDetail->SetLabel(wxString());
    m_test.m_testDetail->SetToolTip(wxString());
    SetFetchStatus("Testing " + id + ": plain chat, then chat with a tool...");
    // The worker gets its own copy of the request and does not read the dialog's fields. The
    // generation is captured now, at the start, and compared with the current one when the result
    // arrives.
    if (!m_test.m_testRequests.Start([request] { return RunModelTest(request); },
                                     [this, generation = m_test.m_testGeneration](const TestConnectionResult& result) {
                                         OnConnectionTested(generation, result);
                                     })) {
        // The flag has to drop before the options are reloaded, because EnableTestButton keeps the
        // button disabled while it is set.
        m_test.m_testRunning = false;
        m_test.m_testStatus->SetForegroundColour(ToneColour(kToneError));
        m_test.m_testStatus->SetLabel(U8(std::string(kFailureMark) + "Not started"));
        LoadModelOptions();
        SetFetchStatus(std::string(kFailureMark) + kNoThreadText);
    }
}

void EndpointEditDialog::OnConnectionTested(int generation, const TestConnectionResult& result)
{
    // Cleared for stale results too, otherwise a discarded test would block every later one.
    m_test.m_testRunning = false;
    LoadModelOptions();
    // The settings changed while the worker ran, so the verdict describes a setup that is no
    // longer on screen. It is dropped whether it passed or failed.
    if (generation != m_test.m_testGeneration) {
        SetFetchStatus("Discarded a test started before the settings changed. Test again.");
        return;
    }
    // Set for failures as well, so that a later change of settings also clears a failed verdict.
    m_test.m_testResultShown = true;
    // Worded as in the level choice, where "none" appears as "Off".
    const std::string level = result.reasoning_level == "none" ? "off" : result.reasoning_level;
    if (result.chat.ok) {
        m_test.m_testStatus->SetForegroundColour(ToneColour(kToneSuccess));
        // Seconds rounds to one decimal, so a chat of 1234 ms shows as "Chat 1.2 s".
        m_test.m_testStatus->SetLabel(U8(std::string(kSuccessMark) + "Chat " + Seconds(result.chat.elapsed_ms)));
        // Chat and tools are judged separately: a failed tool call leaves the chat marked as
        // passed and puts the error in the tooltip and the footer. A skipped tool step is no
        // failure, and the footer gives the reason.
        if (result.tool_attempted && !result.tool.ok) {
            m_test.m_testDetail->SetForegroundColour(ToneColour(kToneError));
            m_test.m_testDetail->SetLabel(U8(std::string(kFailureMark) + "Tool call"));
            m_test.m_testDetail->SetToolTip(U8(result.tool.error));
            SetFetchStatus("Chat passed; the tool round trip failed at " + level + " reasoning: " + result.tool.error);
        } else if (result.tool_attempted) {
            m_test.m_testDetail->SetForegroundColour(ToneColour(kToneSuccess));
            m_test.m_testDetail->SetLabel(U8(std::string(kSuccessMark) + "Tool call " + Seconds(result.tool.elapsed_ms)));
            m_test.m_testDetail->SetToolTip(wxString());
            SetFetchStatus(std::string(kSuccessMark) + result.model_id + ": chat and tool round trip passed at " +
                           level + " reasoning. This checks a test tool, not every agent tool.");
        } else {
            m_test.m_testDetail->SetForegroundColour(Colour(8));
            m_test.m_testDetail->SetLabel("tools skipped");
            m_test.m_testDetail->SetToolTip(wxString());
            SetFetchStatus(std::string(kSuccessMark) + result.model_id + ": chat passed. Tool test skipped: " +
                           result.tool_note + ".");
        }
        // The new labels differ in width from the old ones, so the row has to be arranged again.
        m_test.m_testDetail->GetParent()->Layout();
        return;
    }
    std::string error = result.chat.error;
    // A hint is added where the HTTP status points to a likely cause; other statuses, such as 500,
    // show the error text alone.
    if (result.chat.status == 401 || result.chat.status == 403)
        error += " (key rejected)";
    else if (result.chat.status == 404)
        error += " (check the address and the chat path under Advanced)";
    m_test.m_testStatus->SetForegroundColour(ToneColour(kToneError));
    m_test.m_testStatus->SetLabel(U8(std::string(kFailureMark) + "Chat failed"));
    m_test.m_testDetail->SetLabel(wxString());
    SetFetchStatus(std::string(kFailureMark) + "Chat failed for " + result.model_id + ": " + error);
}

void EndpointEditDialog::UpdateTestNote()
{
    // Lets this be called before BuildTestRow has created the label.
    if (!m_test.m_testNote)
        return;
    // A custom provider still under its preset's name has no name worth quoting as the biller.
    const std::string name = Trim(m_nameField->GetValue());
    const bool unnamed = m_preset == 2 && (name.empty() || name == "Custom provider");
    // The order of the cases matters: the plan wording comes first, then the keyless one, which
    // mentions no billing, and a provider is named as the biller only when neither applies and it
    // has a name of its own. The label is not written here; the text is stored and WrapColumnNotes
    // is called to bring the notes up to date.
    m_testNoteText = (m_preset == 3       ? wxString("Runs on your ChatGPT plan through OpenAI Responses.")
                         : NoKeySelected() ? wxString("The test sends two tiny requests to this server.")
                         : unnamed         ? wxString("The test sends two tiny requests to this provider, which may "
                                                      "bill them.")
                                           : U8("The test sends two tiny requests, billed by " + ProviderLabel() + "."));
    WrapColumnNotes(true);
}

void EndpointEditDialog::InvalidateTest()
{
    // Raised even when the row does not exist yet. If a test started at generation 4 and this
    // makes it 5, the result arrives carrying 4 and is discarded.
    ++m_test.m_testGeneration;
    if (!m_test.m_testStatus)
        return;
    m_test.m_testStatus->SetLabel(wxString());
    m_test.m_testDetail->SetLabel(wxString());
    // The footer is changed only if there was a verdict or a running test to outdate, so ordinary
    // edits do not overwrite other messages. m_testRunning stays set because the worker is still
    // busy; OnConnectionTested clears it.
    if (m_test.m_testResultShown || m_test.m_testRunning) {
        m_test.m_testResultShown = false;
        SetFetchStatus("Model or test settings changed. Run the model test again to verify them.");
    }
}
