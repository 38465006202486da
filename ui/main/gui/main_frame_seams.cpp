// Handlers that the turn flow, model binding, attachments, projects, the context meter and the
// settings fill in. Bound now so that every event reaches the window; each reports itself to the
// test probe and otherwise does nothing yet.
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

#include <wx/button.h>

void MyFrame::OnAgentEvent(const AgentEvent&) { Probe("OnAgentEvent"); }
void MyFrame::OnAgentIterationBegin() { Probe("OnAgentIterationBegin"); }
void MyFrame::OnAgentToolBlock(const ToolBlock&, bool) { Probe("OnAgentToolBlock"); }
void MyFrame::OnAgentApprovalRequired(const ToolBlock&) { Probe("OnAgentApprovalRequired"); }
void MyFrame::OnAgentTurnComplete(const std::string&) { Probe("OnAgentTurnComplete"); }
void MyFrame::OnAgentLoopEnd(AgentEndReason, const std::string&) { Probe("OnAgentLoopEnd"); }

void MyFrame::OnSendMessage(wxCommandEvent&) { Probe("OnSendMessage"); }
void MyFrame::OnStopGeneration(wxCommandEvent&) { Probe("OnStopGeneration"); }
void MyFrame::OnAnimationTimer(wxTimerEvent&) { Probe("OnAnimationTimer"); }
void MyFrame::OnAssistantDeltaFlushTimer(wxTimerEvent&) { Probe("OnAssistantDeltaFlushTimer"); }
void MyFrame::OnReminderTimer(wxTimerEvent&) { Probe("OnReminderTimer"); }
void MyFrame::OnPendingSendProtocolTimeout(wxTimerEvent&) { Probe("OnPendingSendProtocolTimeout"); }
void MyFrame::OnAgentRetryTimer(wxTimerEvent&) { Probe("OnAgentRetryTimer"); }
void MyFrame::OnAttachImage(wxCommandEvent&) { Probe("OnAttachImage"); }
void MyFrame::OnOpenSettings(wxCommandEvent&) { Probe("OnOpenSettings"); }
void MyFrame::OnAbout(wxCommandEvent&) { Probe("OnAbout"); }
void MyFrame::OnAssistantDelta(wxCommandEvent&) { Probe("OnAssistantDelta"); }
void MyFrame::OnAssistantComplete(wxCommandEvent&) { Probe("OnAssistantComplete"); }
void MyFrame::OnAssistantError(wxCommandEvent&) { Probe("OnAssistantError"); }
void MyFrame::OnModelServiceStateChanged(wxCommandEvent&) { Probe("OnModelServiceStateChanged"); }
void MyFrame::OnServerReady(wxCommandEvent&) { Probe("OnServerReady"); }
void MyFrame::OnServerError(wxCommandEvent&) { Probe("OnServerError"); }
void MyFrame::OnIconizeFrame(wxIconizeEvent& event)
{
    Probe("OnIconizeFrame");
    event.Skip();
}
void MyFrame::TryPromptPrewarm(const std::string&) { Probe("TryPromptPrewarm"); }
void MyFrame::ToggleContextHud() { Probe("ToggleContextHud"); }
void MyFrame::RefreshContextMeter() {}
void MyFrame::RefreshThinkingSelector(wxUpdateUIEvent&) {}
void MyFrame::ApplyThemeToUI() { Probe("ApplyThemeToUI"); }
void MyFrame::FlushPendingAssistantDelta() { Probe("FlushPendingAssistantDelta"); }
void MyFrame::SetPendingSendUi(bool pending)
{
    Probe("SetPendingSendUi");
    if (sendButton)
        sendButton->SetLabel(pending ? "Queued" : "Send");
}
void MyFrame::RebuildAttachmentChips() { Probe("RebuildAttachmentChips"); }
bool MyFrame::TryPasteImageFromClipboard()
{
    Probe("TryPasteImageFromClipboard");
    return false;
}
bool MyFrame::TryPasteLargeTextFromClipboard()
{
    Probe("TryPasteLargeTextFromClipboard");
    return false;
}
void MyFrame::RefreshProjectStrip() {}
void MyFrame::ShowSidebarChatContextMenu(const std::vector<std::string>&, wxWindow*) { Probe("ShowSidebarChatContextMenu"); }
void MyFrame::ShowSidebarProjectHeaderContextMenu(const std::string&, wxWindow*) { Probe("ShowSidebarProjectHeaderContextMenu"); }
void MyFrame::OnStripEject() { Probe("OnStripEject"); }

void MyFrame::OnProjectNew(wxCommandEvent&) { Probe("OnProjectNew"); }
void MyFrame::OnProjectAttach(wxCommandEvent&) { Probe("OnProjectAttach"); }
void MyFrame::OnProjectOpenFolder(wxCommandEvent&) { Probe("OnProjectOpenFolder"); }
void MyFrame::OnProjectsOpenRootFolder(wxCommandEvent&) { Probe("OnProjectsOpenRootFolder"); }
void MyFrame::OnProjectOpenInstructions(wxCommandEvent&) { Probe("OnProjectOpenInstructions"); }
void MyFrame::OnProjectAddSources(wxCommandEvent&) { Probe("OnProjectAddSources"); }
void MyFrame::OnProjectOpenSourcesFolder(wxCommandEvent&) { Probe("OnProjectOpenSourcesFolder"); }
void MyFrame::OnProjectNewWorkflow(wxCommandEvent&) { Probe("OnProjectNewWorkflow"); }
void MyFrame::OnProjectNewWorkflowWithScript(wxCommandEvent&) { Probe("OnProjectNewWorkflowWithScript"); }
void MyFrame::OnProjectOpenWorkflow(wxCommandEvent&) { Probe("OnProjectOpenWorkflow"); }
void MyFrame::OnProjectOpenWorkflowsFolder(wxCommandEvent&) { Probe("OnProjectOpenWorkflowsFolder"); }
void MyFrame::OnSkillNew(wxCommandEvent&) { Probe("OnSkillNew"); }
void MyFrame::OnSkillImport(wxCommandEvent&) { Probe("OnSkillImport"); }
void MyFrame::OnSkillExport(wxCommandEvent&) { Probe("OnSkillExport"); }
void MyFrame::OnSkillOpen(wxCommandEvent&) { Probe("OnSkillOpen"); }
void MyFrame::OnSkillOpenFolder(wxCommandEvent&) { Probe("OnSkillOpenFolder"); }
void MyFrame::OnProjectClear(wxCommandEvent&) { Probe("OnProjectClear"); }
void MyFrame::OnProjectDelete(wxCommandEvent&) { Probe("OnProjectDelete"); }
