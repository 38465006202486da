// Desktop services the windows call from their command handlers: a yes/no question, the image on
// the clipboard as PNG, and opening files and project folders with the default application.
// Every modal and every launch goes through a replaceable hook, so tests never block on a
// dialog and never start a desktop program.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxMenu;
class wxPoint;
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

// A file dialog: open one or many files, or save one. An empty result means cancelled.
struct VtFileDialogRequest {
    wxWindow* parent = nullptr;
    wxString title;
    wxString defaultDir;   // empty: the toolkit's choice
    wxString defaultName;  // proposed file name
    wxString wildcard = "All files (*.*)|*.*";
    bool save = false;      // a save dialog (asks before replacing an existing file)
    bool multiple = false;  // an open dialog that accepts several files
    int* chosenFilter = nullptr;  // when set, receives the index of the file type chosen
};
using VtFileDialogHook = std::function<std::vector<wxString>(const VtFileDialogRequest&)>;
VtFileDialogHook VtSetFileDialogHook(VtFileDialogHook hook);

// A question with up to three buttons of custom labels (yes, no, cancel; an empty label leaves
// that button out). Answers wxID_YES, wxID_NO or wxID_CANCEL (also for a dismissed dialog).
struct VtQuestionRequest {
    wxString message;
    wxString caption;
    wxString yesLabel;
    wxString noLabel;
    wxString cancelLabel;
    long style = 0;  // the icon: wxICON_WARNING, wxICON_QUESTION, ...
    wxWindow* parent = nullptr;
};
using VtQuestionHook = std::function<int(const VtQuestionRequest&)>;
VtQuestionHook VtSetQuestionHook(VtQuestionHook hook);

// A folder chooser; answers the chosen folder, empty when cancelled.
struct VtFolderDialogRequest {
    wxWindow* parent = nullptr;
    wxString title;
    wxString defaultPath;
};
using VtFolderDialogHook = std::function<wxString(const VtFolderDialogRequest&)>;
VtFolderDialogHook VtSetFolderDialogHook(VtFolderDialogHook hook);

// Pops up `menu` at `position` (client coordinates of `window`) and answers the chosen item's
// id, or wxID_NONE when the menu was closed without a choice.
using VtPopupMenuHook = std::function<int(wxWindow* window, wxMenu& menu, const wxPoint& position)>;
VtPopupMenuHook VtSetPopupMenuHook(VtPopupMenuHook hook);

// The toolkit's pick-one-from-a-list dialog; answers the chosen index, -1 when cancelled.
struct VtSingleChoiceRequest {
    wxWindow* parent = nullptr;
    wxString message;
    wxString caption;
    std::vector<wxString> choices;
};
using VtSingleChoiceHook = std::function<int(const VtSingleChoiceRequest&)>;
VtSingleChoiceHook VtSetSingleChoiceHook(VtSingleChoiceHook hook);

// The system bell (a click that cannot be acted on).
using VtBellHook = std::function<void()>;
VtBellHook VtSetBellHook(VtBellHook hook);

// Opens a web address in the default browser; true when it was started.
using VtBrowserHook = std::function<bool(const std::string& url)>;
VtBrowserHook VtSetBrowserHook(VtBrowserHook hook);

// The free bytes of the volume that holds `folder` (UTF-8); -1 when they cannot be read.
using VtFreeSpaceHook = std::function<long long(const std::string& folder)>;
VtFreeSpaceHook VtSetFreeSpaceHook(VtFreeSpaceHook hook);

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

// As above with the failure text and caption given whole; an empty failure text reports nothing.
bool VtLaunchPathInOS(wxWindow* parent, const std::string& path, const wxString& failure, const wxString& caption);
// What a folder's opener says when no file manager takes the folder.
wxString VtNoFileManagerText(const std::string& folder);

// The free bytes of the volume of `folder` (through the free-space hook); -1 when unknown.
long long VtFreeDiskSpace(const std::string& folder);

// The popup menu and the bell, through their hooks.
int VtPopupMenu(wxWindow* window, wxMenu& menu, const wxPoint& position);
void VtBell();
// Opens an http or https `url` in the default browser (through the browser hook); false when
// that could not start. The desktop's opener (xdg-open) runs in the background: when it ends
// saying no browser took the address, `onFailure` runs on the main thread after the current event.
bool VtOpenInBrowser(const std::string& url, std::function<void()> onFailure = {});

// The chosen paths of a file dialog (through the file-dialog hook); empty when cancelled.
std::vector<wxString> VtShowFileDialog(const VtFileDialogRequest& request);
// The answer to a question (through the question hook): wxID_YES, wxID_NO or wxID_CANCEL.
int VtAskQuestion(const VtQuestionRequest& request);
// The chosen index of a single-choice dialog (through its hook); -1 when cancelled.
int VtChooseOne(const VtSingleChoiceRequest& request);
// The chosen folder (through the folder-dialog hook); empty when cancelled.
wxString VtChooseFolder(const VtFolderDialogRequest& request);

// Project helpers, given the project's root folder; an empty root is ignored.
bool VtOpenProjectFolderByRoot(wxWindow* parent, const std::string& root);
void VtOpenProjectInstructionsByRoot(wxWindow* parent, const std::string& root);
bool VtOpenProjectSourcesFolderByRoot(wxWindow* parent, const std::string& root);
bool VtOpenProjectWorkflowsFolderByRoot(wxWindow* parent, const std::string& root);
