// Desktop-service layers over wxWidgets/GTK: message dialogs with custom labels, the clipboard's
// image as PNG, and xdg-style opening of paths with the default application.
#include "app/base/gui/os_services.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/dataobj.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/toplevel.h>
#include <wx/window.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/process.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/base/ascii_case.h"
#include "app/base/launch_policy.h"

namespace {

// One slot per hook; `Tag` tells apart hooks of the same function type (the launcher and the
// browser both take a text and answer a flag).
template <typename Hook, typename Tag = Hook>
Hook& Slot()
{
    static Hook hook;
    return hook;
}

struct BrowserSlot;

int DefaultConfirm(const VtConfirmRequest& r)
{
    const long style = wxYES_NO | ((r.style & wxNO_DEFAULT) ? wxNO_DEFAULT : wxYES_DEFAULT) |
                       ((r.style & wxICON_WARNING) ? wxICON_WARNING : wxICON_INFORMATION);
    wxMessageDialog dialog(r.parent, r.caption, r.caption, style);
    dialog.SetExtendedMessage(r.message);
    dialog.SetYesNoLabels(r.affirmative.empty() ? wxString("OK") : r.affirmative,
                          r.negative.empty() ? wxString("Cancel") : r.negative);
    return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
}

// The desktop's opener for an address or a path, watched until it ends: it exits with a failure
// when no application took it (xdg-open: 3 when no method is available, 4 when the application
// failed), and then `onFailure` runs after the current event. Finding out can take the opener
// seconds, so the pointer shows the program at work from the start until the opener ends, or for
// a few seconds at most (an opener may wait for the browser it started to close).
class DesktopOpener : public wxProcess {
public:
    explicit DesktopOpener(std::function<void()> onFailure) : onFailure_(std::move(onFailure)), busyFor_(this)
    {
        const wxCursor working(wxCURSOR_ARROWWAIT);  // the toolkit keeps its own copy
        wxBeginBusyCursor(&working);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndBusy(); });
        busyFor_.StartOnce(kMostBusyMs);
    }
    ~DesktopOpener() override { EndBusy(); }

    void OnTerminate(int /*pid*/, int status) override
    {
        EndBusy();
        if (status != 0 && onFailure_ && wxTheApp)
            wxTheApp->CallAfter(onFailure_);
        delete this;
    }

private:
    static constexpr int kMostBusyMs = 8000;

    void EndBusy()
    {
        if (!busy_)
            return;
        busy_ = false;
        busyFor_.Stop();
        wxEndBusyCursor();
    }

    std::function<void()> onFailure_;
    wxTimer busyFor_;
    bool busy_ = true;
};

// Starts the desktop's opener on `target`; false when it could not be started at all.
bool StartDesktopOpener(const std::string& target, std::function<void()> onFailure)
{
    wxLogNull quiet;  // the caller reports a failure in its own words
    auto* opener = new DesktopOpener(std::move(onFailure));
    const char* const argv[] = {"xdg-open", target.c_str(), nullptr};
    if (wxExecute(argv, wxEXEC_ASYNC, opener) <= 0) {
        delete opener;
        return false;
    }
    return true;
}

bool OpenWithDesktopOpener(const std::string& url, std::function<void()> onFailure)
{
    // Only web addresses, so the text is never read as an option or a local file.
    const std::string scheme = vt_ascii::Lower(url.substr(0, 8));
    if (!scheme.starts_with("https://") && !scheme.starts_with("http://"))
        return false;
    return StartDesktopOpener(url, std::move(onFailure));
}

// Opens a file or folder with the desktop's default application; `onFailure` runs when the opener
// finds none. Only absolute paths, so the text is never read as an option or an address.
bool DefaultLaunch(const std::string& path, std::function<void()> onFailure)
{
    if (path.empty() || path[0] != '/')
        return false;
    return StartDesktopOpener(path, std::move(onFailure));
}

bool EncodePng(const wxImage& image, std::vector<unsigned char>& png)
{
    if (!image.IsOk())
        return false;
    wxMemoryOutputStream out;
    if (!image.SaveFile(out, wxBITMAP_TYPE_PNG) || out.GetSize() == 0)
        return false;
    std::vector<unsigned char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    png = std::move(bytes);
    return true;
}

bool DefaultClipboardImagePng(std::vector<unsigned char>& png)
{
    wxLogNull quiet;  // every problem here simply means "no image"
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
    wxClipboardLocker lock;
    if (!lock)
        return false;
    // Files copied in a file manager are pasted as files, even when they are pictures.
    if (wxTheClipboard->IsSupported(wxDF_FILENAME) ||
        wxTheClipboard->IsSupported(wxDataFormat("x-special/gnome-copied-files")))
        return false;
    // PNG is taken as offered; other picture types are decoded and re-encoded.
    static const char* const kImageTypes[] = {"image/png", "image/tiff", "image/jpeg", "image/bmp",
                                              "image/gif", "image/webp"};
    for (const char* type : kImageTypes) {
        const wxDataFormat format(type);
        if (!wxTheClipboard->IsSupported(format))
            continue;
        wxCustomDataObject data(format);
        if (!wxTheClipboard->GetData(data) || data.GetSize() == 0)
            continue;
        const auto* bytes = static_cast<const unsigned char*>(data.GetData());
        if (format == wxDataFormat("image/png")) {
            png.assign(bytes, bytes + data.GetSize());
            return true;
        }
        wxMemoryInputStream in(bytes, data.GetSize());
        wxImage image;
        if (image.LoadFile(in, wxBITMAP_TYPE_ANY) && EncodePng(image, png))
            return true;
    }
    return false;
}

// Opens `path` unless it is something the desktop would run; reports failures with `failure`
// under `caption` (nothing when `failure` is empty).
bool LaunchOrReport(wxWindow* parent, const std::string& path, const wxString& failure, const wxString& caption)
{
    if (!path.empty() && !VtMayOpenWithDefaultApp(path)) {
        if (!failure.empty())
            VtShowMessageBox(failure + "\n\nPrograms, scripts and .desktop files are not opened from here.", caption,
                             wxOK | wxICON_ERROR, parent);
        return false;
    }
    const VtLauncherHook& hook = Slot<VtLauncherHook>();
    // Said at once when no opener starts, or when the opener ends without an application.
    const auto tell = [window = wxWeakRef<wxWindow>(parent), failure, caption, hadParent = parent != nullptr] {
        if (!failure.empty() && (window || !hadParent))
            VtShowMessageBox(failure, caption, wxOK | wxICON_ERROR, window.get());
    };
    if (hook ? hook(path) : DefaultLaunch(path, tell))
        return true;
    tell();
    return false;
}

// GTK's file chooser opens at the size it last had, or else at one fitted to the screen: larger
// than the window it serves. It is made to fit within that window (a little smaller, within a sane
// range and the work area) before it is shown, and again once shown should it have grown; a
// smaller size it had is kept. It opens centred on that window: a window manager centres a dialog
// on its window at the size it first asks for (the screen's, which left a shrunk chooser in the
// screen's corner), and without a manager nothing would. The toolkit neither sizes nor places its
// native choosers: GTK is asked directly.
void ShrinkChooser(void* widget, void* data)
{
    using GetSize = void (*)(void*, int*, int*);
    using SetSize = void (*)(void*, int, int);
    static const auto currentSize = reinterpret_cast<GetSize>(::dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
    static const auto resize = reinterpret_cast<SetSize>(::dlsym(RTLD_DEFAULT, "gtk_window_resize"));
    if (!currentSize || !resize)
        return;
    const auto packed = reinterpret_cast<uintptr_t>(data);
    const int mostWidth = static_cast<int>(packed >> 16);
    const int mostHeight = static_cast<int>(packed & 0xFFFF);
    int width = 0;
    int height = 0;
    currentSize(widget, &width, &height);
    if (width > mostWidth || height > mostHeight)
        resize(widget, std::min(width, mostWidth), std::min(height, mostHeight));
}

void SizeChooserByParent(wxDialog& dialog, wxWindow* parent)
{
    using Connect = unsigned long (*)(void*, const char*, void (*)(void*, void*), void*, void*, int);
    using SetPosition = void (*)(void*, int);
    static const auto connect = reinterpret_cast<Connect>(::dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    static const auto place = reinterpret_cast<SetPosition>(::dlsym(RTLD_DEFAULT, "gtk_window_set_position"));
    wxWindow* top = parent ? wxGetTopLevelParent(parent) : nullptr;
    const int index = wxDisplay::GetFromWindow(top ? top : &dialog);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    const wxSize base = top ? top->GetSize() : area.GetSize();
    if (!connect || !dialog.GetHandle() || area.IsEmpty() || base.x <= 0 || base.y <= 0)
        return;
    const auto fit = [](int parentSide, int least, int most, int room) {
        return std::min(std::clamp(parentSide * 9 / 10, std::min(least, room), most), room);
    };
    const uintptr_t most = (static_cast<uintptr_t>(fit(base.x, 560, 1000, area.width)) << 16) |
                           static_cast<uintptr_t>(fit(base.y, 400, 720, area.height));
    constexpr int kAfter = 1;  // G_CONNECT_AFTER
    // After the chooser's own realize has put back its last size, before the manager sees it.
    connect(dialog.GetHandle(), "realize", &ShrinkChooser, reinterpret_cast<void*>(most), nullptr, kAfter);
    connect(dialog.GetHandle(), "map", &ShrinkChooser, reinterpret_cast<void*>(most), nullptr, kAfter);
    constexpr int kCentreOnParent = 4;  // GTK_WIN_POS_CENTER_ON_PARENT
    if (place && top)
        place(dialog.GetHandle(), kCentreOnParent);
}

std::vector<wxString> DefaultFileDialog(const VtFileDialogRequest& r)
{
    long style = r.save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (!r.save && r.multiple)
        style |= wxFD_MULTIPLE;
    wxFileDialog dialog(r.parent, r.title, r.defaultDir, r.defaultName, r.wildcard, style);
    SizeChooserByParent(dialog, r.parent);
    if (dialog.ShowModal() != wxID_OK)
        return {};
    if (r.chosenFilter != nullptr)
        *r.chosenFilter = dialog.GetFilterIndex();
    wxArrayString paths;
    if (r.multiple && !r.save)
        dialog.GetPaths(paths);
    else
        paths.Add(dialog.GetPath());
    return std::vector<wxString>(paths.begin(), paths.end());
}

wxString DefaultFolderDialog(const VtFolderDialogRequest& r)
{
    wxDirDialog dialog(r.parent, r.title, r.defaultPath, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    SizeChooserByParent(dialog, r.parent);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

int DefaultQuestion(const VtQuestionRequest& r)
{
    long style = r.style | wxYES_NO;
    if (!r.cancelLabel.empty())
        style |= wxCANCEL;
    wxMessageDialog dialog(r.parent, r.message, r.caption, style);
    if (!r.cancelLabel.empty())
        dialog.SetYesNoCancelLabels(r.yesLabel, r.noLabel, r.cancelLabel);
    else
        dialog.SetYesNoLabels(r.yesLabel, r.noLabel);
    const int answer = dialog.ShowModal();
    return answer == wxID_YES || answer == wxID_NO ? answer : wxID_CANCEL;
}

bool OpenProjectSubfolder(wxWindow* parent, const std::string& path, const char* name)
{
    const wxString widePath = wxString::FromUTF8(path);
    bool created = false;
    {
        wxLogNull quiet;  // reported below in our own box, not in the toolkit's log window
        created = wxFileName::Mkdir(widePath, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    if (!created && !wxDirExists(widePath)) {
        VtShowMessageBox(wxString::Format("Could not open or create the project %s folder:\n\n", name) + widePath,
                         "Projects", wxOK | wxICON_ERROR, parent);
        return false;
    }
    return VtLaunchPathInOS(parent, path, std::string("project ") + name + " folder");
}

}  // namespace

VtConfirmHook VtSetConfirmHook(VtConfirmHook hook)
{
    return std::exchange(Slot<VtConfirmHook>(), std::move(hook));
}

VtMessageBoxHook VtSetMessageBoxHook(VtMessageBoxHook hook)
{
    return std::exchange(Slot<VtMessageBoxHook>(), std::move(hook));
}

VtLauncherHook VtSetLauncherHook(VtLauncherHook hook)
{
    return std::exchange(Slot<VtLauncherHook>(), std::move(hook));
}

VtClipboardImageHook VtSetClipboardImageHook(VtClipboardImageHook hook)
{
    return std::exchange(Slot<VtClipboardImageHook>(), std::move(hook));
}

int VtShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    if (const VtMessageBoxHook& hook = Slot<VtMessageBoxHook>())
        return hook({message, caption, style, parent});
    return wxMessageBox(message, caption, style, parent);
}

int VtMacConfirm(const wxString& message, const wxString& caption, const wxString& affirmative,
                 long style, wxWindow* parent, const wxString& negative)
{
    const VtConfirmRequest request{message, caption, affirmative, negative, style, parent};
    const VtConfirmHook& hook = Slot<VtConfirmHook>();
    return (hook ? hook(request) : DefaultConfirm(request)) == wxYES ? wxYES : wxNO;
}

bool VtMacClipboardImagePng(std::vector<unsigned char>& png)
{
    const VtClipboardImageHook& hook = Slot<VtClipboardImageHook>();
    std::vector<unsigned char> bytes;
    if (!(hook ? hook(bytes) : DefaultClipboardImagePng(bytes)) || bytes.empty())
        return false;
    png = std::move(bytes);
    return true;
}

bool VtLaunchPathInOS(wxWindow* parent, const std::string& path, const std::string& what)
{
    return LaunchOrReport(parent, path, "Could not open the " + wxString::FromUTF8(what) + ".", "Projects");
}

wxString VtNoFileManagerText(const std::string& folder)
{
    return wxString::FromUTF8("No file manager could be started. The folder is at " + folder + ".");
}

bool VtLaunchPathInOS(wxWindow* parent, const std::string& path, const wxString& failure, const wxString& caption)
{
    return LaunchOrReport(parent, path, failure, caption);
}

VtFileDialogHook VtSetFileDialogHook(VtFileDialogHook hook)
{
    return std::exchange(Slot<VtFileDialogHook>(), std::move(hook));
}

VtFolderDialogHook VtSetFolderDialogHook(VtFolderDialogHook hook)
{
    return std::exchange(Slot<VtFolderDialogHook>(), std::move(hook));
}

std::vector<wxString> VtShowFileDialog(const VtFileDialogRequest& request)
{
    const VtFileDialogHook& hook = Slot<VtFileDialogHook>();
    return hook ? hook(request) : DefaultFileDialog(request);
}

namespace {

// The keyboard goes back to the control that had it when a menu opened (the one that opened it).
// A window the menu made inactive takes the focus where it likes as it becomes active again, once
// the menu has gone: the control takes it back after that.
void GiveFocusBackAfterMenu(const wxWeakRef<wxWindow>& opener)
{
    if (!opener || !opener->IsShownOnScreen() || !opener->IsEnabled())
        return;
    if (wxWindow::FindFocus() != opener)
        opener->SetFocus();
    auto* top = wxDynamicCast(wxGetTopLevelParent(opener), wxTopLevelWindow);
    if (!top || top->IsActive())
        return;
    // One activation: the handler lets itself go once it has run (not while it runs).
    auto handler = std::make_shared<std::function<void(wxActivateEvent&)>>();
    *handler = [top, opener, handler](wxActivateEvent& event) {
        event.Skip();
        if (!event.GetActive())
            return;
        top->CallAfter([top, opener, handler] {
            top->Unbind(wxEVT_ACTIVATE, *handler);
            *handler = nullptr;
            if (opener && opener->IsShownOnScreen() && opener->IsEnabled())
                opener->SetFocus();
        });
    };
    top->Bind(wxEVT_ACTIVATE, *handler);
}

}  // namespace

VtPopupMenuHook VtSetPopupMenuHook(VtPopupMenuHook hook)
{
    return std::exchange(Slot<VtPopupMenuHook>(), std::move(hook));
}

VtSingleChoiceHook VtSetSingleChoiceHook(VtSingleChoiceHook hook)
{
    return std::exchange(Slot<VtSingleChoiceHook>(), std::move(hook));
}

int VtChooseOne(const VtSingleChoiceRequest& request)
{
    if (const VtSingleChoiceHook& hook = Slot<VtSingleChoiceHook>())
        return hook(request);
    wxArrayString choices;
    for (const wxString& c : request.choices)
        choices.Add(c);
    wxSingleChoiceDialog dialog(request.parent, request.message, request.caption, choices);
    return dialog.ShowModal() == wxID_OK ? dialog.GetSelection() : -1;
}

VtFreeSpaceHook VtSetFreeSpaceHook(VtFreeSpaceHook hook)
{
    return std::exchange(Slot<VtFreeSpaceHook>(), std::move(hook));
}

long long VtFreeDiskSpace(const std::string& folder)
{
    if (const VtFreeSpaceHook& hook = Slot<VtFreeSpaceHook>())
        return hook(folder);
    wxLogNull quiet;
    wxDiskspaceSize_t total = 0;
    wxDiskspaceSize_t free = 0;
    // A folder not made yet (the models folder before the first download) lands on the volume of
    // its nearest existing parent.
    std::error_code ec;
    std::filesystem::path probe = std::filesystem::absolute(folder, ec);
    while (!ec && probe.has_relative_path() && !std::filesystem::exists(probe, ec))
        probe = probe.parent_path();
    if (ec || !wxGetDiskSpace(wxString::FromUTF8(probe.string()), &total, &free))
        return -1;
    return static_cast<long long>(free.GetValue());
}

VtBellHook VtSetBellHook(VtBellHook hook)
{
    return std::exchange(Slot<VtBellHook>(), std::move(hook));
}

int VtPopupMenu(wxWindow* window, wxMenu& menu, const wxPoint& position)
{
    const wxWeakRef<wxWindow> opener = wxWindow::FindFocus();
    int chosen = wxID_NONE;
    if (const VtPopupMenuHook& hook = Slot<VtPopupMenuHook>())
        chosen = hook(window, menu, position);
    else if (window)
        chosen = window->GetPopupMenuSelectionFromUser(menu, position);
    GiveFocusBackAfterMenu(opener);
    return chosen;
}

void VtBell()
{
    if (const VtBellHook& hook = Slot<VtBellHook>())
        hook();
    else
        wxBell();
}

VtBrowserHook VtSetBrowserHook(VtBrowserHook hook)
{
    return std::exchange(Slot<VtBrowserHook, BrowserSlot>(), std::move(hook));
}

bool VtOpenInBrowser(const std::string& url, std::function<void()> onFailure)
{
    if (const VtBrowserHook& hook = Slot<VtBrowserHook, BrowserSlot>())
        return hook(url);
    return OpenWithDesktopOpener(url, std::move(onFailure));
}

VtQuestionHook VtSetQuestionHook(VtQuestionHook hook)
{
    return std::exchange(Slot<VtQuestionHook>(), std::move(hook));
}

int VtAskQuestion(const VtQuestionRequest& request)
{
    const VtQuestionHook& hook = Slot<VtQuestionHook>();
    const int answer = hook ? hook(request) : DefaultQuestion(request);
    return answer == wxID_YES || answer == wxID_NO ? answer : wxID_CANCEL;
}

wxString VtChooseFolder(const VtFolderDialogRequest& request)
{
    const VtFolderDialogHook& hook = Slot<VtFolderDialogHook>();
    return hook ? hook(request) : DefaultFolderDialog(request);
}

bool VtOpenProjectFolderByRoot(wxWindow* parent, const std::string& root)
{
    if (root.empty())
        return false;
    if (wxDirExists(wxString::FromUTF8(root)))
        return VtLaunchPathInOS(parent, root, "project folder");
    VtShowMessageBox("The project folder no longer exists:\n\n" + wxString::FromUTF8(root),
                     "Project Folder Missing", wxOK | wxICON_WARNING, parent);
    return false;
}

void VtOpenProjectInstructionsByRoot(wxWindow* parent, const std::string& root)
{
    if (root.empty())
        return;
    const std::string path = VtProjectInstructionsPath(root);
    if (wxFileExists(wxString::FromUTF8(path)))
        LaunchOrReport(parent, path, "Could not open PROJECT.md.", "Projects");
    else
        VtShowMessageBox("PROJECT.md was not found:\n\n" + wxString::FromUTF8(path), "Projects",
                         wxOK | wxICON_WARNING, parent);
}

bool VtOpenProjectSourcesFolderByRoot(wxWindow* parent, const std::string& root)
{
    return !root.empty() && OpenProjectSubfolder(parent, VtProjectSourcesPath(root), "Sources");
}

bool VtOpenProjectWorkflowsFolderByRoot(wxWindow* parent, const std::string& root)
{
    return !root.empty() && OpenProjectSubfolder(parent, VtProjectWorkflowsPath(root), "Workflows");
}
