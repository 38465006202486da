// Handlers that the turn flow, model binding, attachments, projects, the context meter and the
// settings fill in. Bound now so that every event reaches the window; each reports itself to the
// test probe and otherwise does nothing yet.
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

#include <wx/button.h>

void MyFrame::OnIconizeFrame(wxIconizeEvent& event)
{
    Probe("OnIconizeFrame");
    event.Skip();
}
void MyFrame::RefreshProjectStrip() {}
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
