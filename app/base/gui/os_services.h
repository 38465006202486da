// Desktop services the windows call from their command handlers: a yes/no question, the image on
// the clipboard as PNG, and opening files and project folders with the default application.
// Every modal and every launch goes through a replaceable hook, so tests never block on a
// dialog and never start a desktop program.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxWindow;

// ---- hooks (an empty function restores the platform default; each setter returns the previous) ----

struct VtConfirmRequest {
    wxString message;      // the explanation under the question
    wxString caption;      // the question itself, shown in bold
    wxString affirmative;  // label of the "yes" button
    wxString negative;     // label of the "no" button
    long style = 0;        // wxICON_WARNING and wxNO_DEFAULT are honoured
    wxWindow* parent = nullptr;
};
// Answers wxYES or wxNO.
using VtConfirmHook = std::function<int(const VtConfirmRequest&)>;
VtConfirmHook VtSetConfirmHook(VtConfirmHook hook);

struct VtMessageBoxRequest {
    wxString message;
    wxString caption;
    long style = 0;  // wxOK | wxICON_ERROR, wxOK | wxICON_WARNING, ...
    wxWindow* parent = nullptr;
};
using VtMessageBoxHook = std::function<int(const VtMessageBoxRequest&)>;
VtMessageBoxHook VtSetMessageBoxHook(VtMessageBoxHook hook);

// Opens a path (UTF-8) with the default application; true when it was started.
using VtLauncherHook = std::function<bool(const std::string& path)>;
VtLauncherHook VtSetLauncherHook(VtLauncherHook hook);

// Fills the vector with PNG bytes of the clipboard image; false when there is none.
using VtClipboardImageHook = std::function<bool(std::vector<unsigned char>& png)>;
VtClipboardImageHook VtSetClipboardImageHook(VtClipboardImageHook hook);

// ---- services ----

// A message box owned by `parent` (through the message-box hook).
int VtShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent);

// Yes/no question: wxYES when the affirmative button was chosen, else wxNO (Escape and closing
// answer no). With wxNO_DEFAULT, Return chooses the negative button.
int VtMacConfirm(const wxString& message, const wxString& caption, const wxString& affirmative,
                 long style, wxWindow* parent, const wxString& negative);

// True with the clipboard image as PNG bytes; false (vector untouched) when the clipboard holds
// no image, or holds copied files (those are pasted as files, not images).
bool VtMacClipboardImagePng(std::vector<unsigned char>& png);

// Opens `path` with the default application; on failure shows "Could not open the <what>.".
// Programs, scripts and .desktop entries are refused, never launched.
bool VtLaunchPathInOS(wxWindow* parent, const std::string& path, const std::string& what);

// Project helpers, given the project's root folder; an empty root is ignored.
bool VtOpenProjectFolderByRoot(wxWindow* parent, const std::string& root);
void VtOpenProjectInstructionsByRoot(wxWindow* parent, const std::string& root);
bool VtOpenProjectSourcesFolderByRoot(wxWindow* parent, const std::string& root);
bool VtOpenProjectWorkflowsFolderByRoot(wxWindow* parent, const std::string& root);
