// The provider editor's local server scan: asking the usual ports of 127.0.0.1, listing the
// servers that answered and filling the new provider from the one picked.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/base/gui/dialog_look.h"
#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/provider_texts.h"

using vt_provider_texts::U8;

// Probes the loopback address for local model servers on a worker, lists those that answered as
// radio buttons, and copies the chosen one into the editor's fields. StartLocalScan hands the port
// list to m_scanRequests, and OnLocalScanDone stores the answer, rebuilds the list, then either
// arms a five-second timer for another try or picks the first server. The button and the timer
// both check m_scanRunning before they start a scan, so their scans do not overlap.
// BuildScanSection has to run before a scan, because the scan code uses its widgets without null
// checks. A non-empty scanPorts replaces the ports from LocalServerPorts().
std::vector<int> EndpointEditDialog::scanPorts;

namespace {

// ColourRoles() yields pointers to members, which are applied to the given theme. The order of
// that table decides which colour each index used below stands for, and the index must lie inside
// it.
wxColour ScanRole(const ThemeData& theme, size_t index) { return theme.*ThemeData::ColourRoles()[index]; }

}  // namespace

EndpointEditDialog::ScanPart::ScanPart(EndpointEditDialog* owner, const vantorell_ui_event_post::AliveFlag& alive)
    : m_scanRequests(owner, alive), m_rescanTimer(std::make_unique<wxTimer>(owner))
{
    // Binding by the timer's own id keeps other timers owned by the same dialog from triggering a
    // rescan.
    owner->Bind(wxEVT_TIMER, [owner](wxTimerEvent&) { owner->FireRescanTimer(); }, m_rescanTimer->GetId());
}

void EndpointEditDialog::BuildScanSection(wxWindow* pane, wxSizer* column)
{
    auto* serversCaption = m_scan.m_serversCaption = MakeCaption(pane, wxString());
    m_scan.m_scanAgain = vt_dialog_look::MakeFlatButton(pane, wxID_ANY, "Scan again", *m_theme,
                                                        vt_dialog_look::Family::Providers, 26);
    // The caption wraps beside the button rather than being cut in a narrow pane.
    SetPaneText(serversCaption, "SERVERS FOUND ON THIS COMPUTER", m_scan.m_scanAgain->GetBestSize().x + 8);
    m_scan.m_scanAgain->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The button asks for a scan that is not silent, so the old list is emptied at once and
        // the user sees that the click had an effect.
        if (!m_scan.m_scanRunning)
            StartLocalScan(false);
    });
    auto* scanRow = new wxBoxSizer(wxHORIZONTAL);
    scanRow->Add(serversCaption, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    scanRow->Add(m_scan.m_scanAgain, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(scanRow, 0, wxEXPAND | wxBOTTOM, 6);
    m_scan.m_serversPanel = new VtNoFocusPanel(pane);  // its radio buttons take the focus
    // RebuildScanList fetches this sizer with GetSizer() and uses it unchecked, so it must be
    // attached before the first rebuild.
    m_scan.m_serversPanel->SetSizer(new wxBoxSizer(wxVERTICAL));
    column->Add(m_scan.m_serversPanel, 0, wxEXPAND);
    m_scan.m_portsNote = new wxStaticText(pane, wxID_ANY, wxString());
    SetPaneText(m_scan.m_portsNote, wxString());
    m_notes.push_back(m_scan.m_portsNote);
    column->Add(m_scan.m_portsNote, 0, wxEXPAND | wxTOP | wxBOTTOM, 6);
    column->AddSpacer(8);
    // ShowScanSection dereferences each of these slots, so all four have to be filled before it
    // runs.
    m_scan.m_serversSection[0] = serversCaption;
    m_scan.m_serversSection[1] = m_scan.m_scanAgain;
    m_scan.m_serversSection[2] = m_scan.m_serversPanel;
    m_scan.m_serversSection[3] = m_scan.m_portsNote;
}

void EndpointEditDialog::ShowScanSection()
{
    // This is the same condition StartLocalScan tests: the section is visible exactly when a scan
    // may start.
    for (wxWindow* w : m_scan.m_serversSection)
        w->Show(m_isNew && m_preset == 4);
}

void EndpointEditDialog::StopLocalScan()
{
    // Stopping the timer and outdating the request covers both a scan that is waiting and one in
    // flight. The flag and the button are reset here rather than left to OnLocalScanDone. The null
    // check lets this run before BuildScanSection has made the button.
    m_scan.m_rescanTimer->Stop();
    m_scan.m_scanRequests.Outdate();
    m_scan.m_scanRunning = false;
    if (m_scan.m_scanAgain)
        m_scan.m_scanAgain->Enable();
}

void EndpointEditDialog::ForgetFoundServers()
{
    m_scan.m_foundServers.clear();
    RebuildScanList();
}

void EndpointEditDialog::ClearServerChoice()
{
    // SetValue sends no radio event, so clearing the marks does not run SelectScannedServer.
    for (wxRadioButton* r : m_scan.m_serverRadios)
        r->SetValue(false);
}

// A silent scan is the timer's repeat: it leaves the list and the note as they are, so the pane
// does not flicker every few seconds. Both kinds disable the button until the scan ends.
void EndpointEditDialog::StartLocalScan(bool silent)
{
    if (!m_isNew || m_preset != 4)
        return;
    m_scan.m_rescanTimer->Stop();
    // Set before RebuildScanList, which reads this flag to choose between "Scanning..." and "None
    // answered on the usual ports."
    m_scan.m_scanRunning = true;
    if (!silent) {
        m_scan.m_foundServers.clear();
        RebuildScanList();
        SetPaneText(m_scan.m_portsNote, "Looking for servers on this computer...");
    }
    m_scan.m_scanAgain->Disable();
    // The worker's lambda captures this list by value, so it reads neither the dialog nor the
    // static scanPorts.
    const std::vector<int> ports = scanPorts.empty() ? LocalServerPorts() : scanPorts;
    const auto done = [this](std::vector<LocalServerInfo> found) { OnLocalScanDone(std::move(found)); };
    // When no thread could be started, the flag and the button are put back here so that the user
    // can try again.
    if (!m_scan.m_scanRequests.Start([ports] { return ScanLocalServers(ports); }, done)) {
        m_scan.m_scanRunning = false;
        m_scan.m_scanAgain->Enable();
        SetPaneText(m_scan.m_portsNote, wxString::FromUTF8(std::string(kFailureMark) + kNoThreadText));
    }
}

void EndpointEditDialog::FireRescanTimer()
{
    // A timer tick must not disturb a provider that is already connected or a model fetch under
    // way.
    if (!m_scan.m_scanRunning && !m_connected && !m_fetchRunning)
        StartLocalScan(true);
}

void EndpointEditDialog::OnLocalScanDone(std::vector<LocalServerInfo> found)
{
    // The flag and button are restored before the preset check, otherwise switching presets during
    // a scan would leave scanning blocked.
    m_scan.m_scanRunning = false;
    m_scan.m_scanAgain->Enable();
    if (m_preset != 4)
        return;
    m_scan.m_foundServers = std::move(found);
    RebuildScanList();
    // Polling goes on only while nothing was found and nothing is connected. The timer fires once,
    // and each empty result arms it again, so the gap between scans is five seconds plus the time
    // a scan takes.
    if (m_scan.m_foundServers.empty() && !m_connected) {
        SetPaneText(m_scan.m_portsNote, wxString::Format("Checked ports %s. Still looking every 5 seconds; start your "
                                                  "server and it will show up here.",
                                                  kLocalServerPortsText));
        m_scan.m_rescanTimer->StartOnce(5000);
    } else {
        SetPaneText(m_scan.m_portsNote, wxString::Format("Checked ports %s. Vantorell's own local server is left out.",
                                                  kLocalServerPortsText));
    }
    // The first server is picked without asking, but not over an existing connection or a running
    // fetch, whose fields it would overwrite.
    if (!m_scan.m_foundServers.empty() && !m_connected && !m_fetchRunning)
        SelectScannedServer(0);
    Layout();
}

// Finds the first saved endpoint that needs no key and has the same local address. The result
// points into m_endpoints and holds only until that list changes; it is null when there is no
// store or no match.
const EndpointStore::Endpoint* EndpointEditDialog::FindSavedServer(const std::string& baseUrl) const
{
    if (!m_endpoints)
        return nullptr;
    for (const EndpointStore::Endpoint& e : m_endpoints->endpoints)
        if (e.auth_scheme == EndpointStore::AuthScheme::kNone && SameLocalBase(e.base_url, baseUrl))
            return &e;
    return nullptr;
}

void EndpointEditDialog::RebuildScanList()
{
    ShowScanSection();
    // These entries hold pointers to labels inside the panel and the test dereferences them, so
    // they must go before DestroyChildren frees the labels.
    std::erase_if(m_paneTexts, [this](const PaneText& t) { return t.label->GetParent() == m_scan.m_serversPanel; });
    m_scan.m_serversPanel->DestroyChildren();
    m_scan.m_serverRadios.clear();
    wxSizer* column = m_scan.m_serversPanel->GetSizer();
    // The child windows are already destroyed, hence false: the sizer drops what items it has left
    // without deleting windows.
    column->Clear(false);
    if (m_scan.m_foundServers.empty()) {
        auto* text = new wxStaticText(m_scan.m_serversPanel, wxID_ANY, wxString());
        SetPaneText(text, m_scan.m_scanRunning ? "Scanning..." : "None answered on the usual ports.", 8);
        text->SetForegroundColour(ScanRole(*m_theme, 7));
        column->Add(text, 0, wxALL, 4);
    }
    for (size_t i = 0; i < m_scan.m_foundServers.size(); ++i) {
        const LocalServerInfo& server = m_scan.m_foundServers[i];
        // wxRB_GROUP on the first button opens the group and the later ones join it, which makes
        // the choice exclusive.
        auto* radio = new wxRadioButton(m_scan.m_serversPanel, wxID_ANY, U8(server.name), wxDefaultPosition, wxDefaultSize,
                                        i == 0 ? wxRB_GROUP : 0);
        radio->SetFont(wxFont(wxFontInfo(GetFont().GetPointSize()).Weight(600)));
        radio->SetForegroundColour(ScanRole(*m_theme, 7));
        radio->SetBackgroundColour(ScanRole(*m_theme, 5));
        radio->SetValue(false);
        radio->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { SelectScannedServer(i); });
        column->Add(radio, 0, wxTOP, i == 0 ? 2 : 8);
        const size_t count = server.model_ids.size();
        std::string detail = "127.0.0.1:" + std::to_string(server.port) + "  \u00b7  " + std::to_string(count) +
                             (count == 1 ? " model" : " models");
        if (count == 1)
            if (const auto size = server.context_by_model.find(server.model_ids[0]); size != server.context_by_model.end())
                detail += "  \u00b7  " + FormatContextTokens(size->second) + " context";
        if (const EndpointStore::Endpoint* saved = FindSavedServer(server.base_url))
            detail += "  \u00b7  saved as " + saved->display_name;
        auto* text = new wxStaticText(m_scan.m_serversPanel, wxID_ANY, wxString());
        text->SetFont(wxFont(wxFontInfo(9)));
        SetPaneText(text, U8(detail), 22);
        text->SetForegroundColour(ScanRole(*m_theme, 8));
        column->Add(text, 0, wxLEFT, 22);
        // Kept in the same order as m_foundServers, so one index serves both lists.
        m_scan.m_serverRadios.push_back(radio);
    }
    m_scan.m_serversPanel->Layout();
    RelayoutConnectionPane();
}

void EndpointEditDialog::SelectScannedServer(size_t index)
{
    if (index >= m_scan.m_foundServers.size())
        return;
    m_scan.m_rescanTimer->Stop();
    // Copied, as is the saved endpoint below, so that the calls that follow may change the lists
    // without invalidating what is being read.
    const LocalServerInfo server = m_scan.m_foundServers[index];
    if (index < m_scan.m_serverRadios.size())
        m_scan.m_serverRadios[index]->SetValue(true);
    // A server saved earlier brings back its stored settings, and the rest of this method, which
    // fills in a fresh provider, is skipped.
    if (const EndpointStore::Endpoint* saved = FindSavedServer(server.base_url)) {
        const EndpointStore::Endpoint copy = *saved;
        LoadEndpointFields(copy, true);
        return;
    }
    ForgetListedModels();
    InvalidateFetch();
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields does not look like
    // typing.
    m_baseUrlField->ChangeValue(U8(server.base_url));
    // The generic name gets the port added: on port 8000 it becomes "Local server 8000", which
    // keeps two such servers apart in both name and id.
    const std::string name =
        server.name == "Local server" ? "Local server " + std::to_string(server.port) : server.name;
    m_nameField->ChangeValue(U8(name));
    m_idLocked = false;
    m_idField->ChangeValue(U8(vt_provider_texts::IdFromName(name)));
    ++m_fetchGeneration;
    // The scan already brought the model ids and context sizes, so they are stored as fetched
    // results without asking the server again.
    m_fetchedIds = server.model_ids;
    m_fetchedSizes.clear();
    for (const auto& [id, size] : server.context_by_model)
        m_fetchedSizes[id] = size;
    m_fetchedNames.clear();
    // A lone model is ticked for the user unless it already is; with several, the choice stays
    // with the user.
    if (server.model_ids.size() == 1) {
        bool inPicker = false;
        for (const EndpointStore::Model& m : m_models)
            inPicker = inPicker || (m.id == server.model_ids[0] && m.show_in_picker);
        if (!inPicker)
            SetModelPickerVisibility(m_models, server.model_ids[0], true);
    }
    for (const std::string& id : server.model_ids)
        for (const EndpointStore::Model& m : std::vector<EndpointStore::Model>(m_models))
            if (m.id == id && m.show_in_picker)
                ApplyDetectedContext(id);
    SyncModelText();
    // From here on the timer handler and OnLocalScanDone see a connection and leave the fields
    // alone.
    m_connected = true;
    SetModelStatus(std::string(kSuccessMark) + server.name + " answered on port " + std::to_string(server.port) +
                       ". No key needed.",
                   kToneSuccess);
    RefreshModelChecklist();
    SelectFirstChecked();
    SetFetchStatus(PickerSummary(m_models));
    UpdateSaveButtons();
}
