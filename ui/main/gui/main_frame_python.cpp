// The window's persistent Python kernels: made with the window, idle ones closed by timer 8002,
// the kernel of a deleted conversation's workspace closed before the delete, all shut down when
// the window closes (OnClose).
#include "app/app_state.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/python/py_session_manager.h"
#include "ui/main/gui/main_frame.h"

void MyFrame::CreatePythonSessions()
{
    pySessions = std::make_unique<PythonSessionManager>(this, alive, [this](PySessionResult result) {
        if (toolResults)
            toolResults->OnPySessionComplete(result);
    });
    pySessions->SetSecretsStore(&appState->GetSecretsStore());
}

void MyFrame::OnPySessionReapTimer(wxTimerEvent&)
{
    Probe("OnPySessionReapTimer");
    if (pySessions)
        pySessions->ReapIdle(PythonSessionManager::kIdleLimitMs);
}

void MyFrame::ClosePythonSessionFor(const std::string& workspaceDir)
{
    Probe(("ClosePythonSessionFor " + workspaceDir).c_str());
    if (pySessions)
        pySessions->CloseSessionFor(workspaceDir);
}
