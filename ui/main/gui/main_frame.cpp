// The main window frame.
#include "ui/main/gui/main_frame.h"

#include <wx/accel.h>
#include <wx/app.h>

#include "app/app_state.h"
#include "ui/main/gui/app_services.h"

namespace {
constexpr int kNewWindowId = 5002;
}

MyFrame::MyFrame(AppState* appState)
    : wxFrame(nullptr, wxID_ANY, "Vantorell", wxDefaultPosition, wxSize(1100, 700)), appState_(appState)
{
    wxAcceleratorEntry entries[] = {{wxACCEL_CMD | wxACCEL_SHIFT, 'N', kNewWindowId}};
    SetAcceleratorTable(wxAcceleratorTable(1, entries));
    Bind(wxEVT_MENU, &MyFrame::OnNewWindow, this, kNewWindowId);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    Centre();  // until a saved geometry says otherwise
    if (appState_)
        appState_->RestoreWindowState(this);
}

void MyFrame::OnClose(wxCloseEvent&)
{
    if (appState_)
        appState_->SaveWindowState(this);
    Destroy();
}

void MyFrame::OnNewWindow(wxCommandEvent&)
{
    // After the current event, so that the key press finishes before the new window takes focus.
    if (AppServices* app = VtGetAppServices())
        wxTheApp->CallAfter([app] { app->OpenNewWindowFromSecondLaunch(); });
}

MyFrame* CreateMainFrame()
{
    AppServices* app = VtGetAppServices();
    return new MyFrame(app ? app->GetAppState() : nullptr);
}
