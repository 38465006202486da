// The main window. For now a plain titled frame that restores and saves its geometry and opens
// further windows with Ctrl+Shift+N; the chat interface is built into it later.
#pragma once

#include <wx/frame.h>

class AppState;

class MyFrame : public wxFrame {
public:
    // `appState` may be null (no settings: default geometry, nothing saved).
    explicit MyFrame(AppState* appState);

private:
    void OnClose(wxCloseEvent& event);
    void OnNewWindow(wxCommandEvent& event);

    AppState* appState_;
};

// Builds one main window with the application's settings, restored geometry included; not shown.
MyFrame* CreateMainFrame();
