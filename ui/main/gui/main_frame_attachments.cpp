// Attachment intake of the window: files dropped on it, files chosen with the attach button, and
// pasted images and long pasted texts. Each is sorted by type and goes either to the pending list
// or, for documents and large texts, through the drop import into the working directory.
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/msgdlg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "attachments/attachment_intake.h"
#include "attachments/attachment_manager.h"
#include "attachments/drop_import.h"
#include "conversation/image_data_uri.h"
#include "conversation/tool_staged_write.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

// Feeds dropped, chosen and pasted content into the one AttachmentManager that
// InitializeAttachments creates. Dropped and chosen paths both go through DispatchAttachmentPath,
// whose result tells the caller whether a file was taken, failed or is of an unsupported type.
// Documents and large texts pass on to the DropImportController, which reaches the manager again
// through the attach callbacks. Pastes skip that dispatch: an image goes in as base64, while a
// long text is first written to a file in the conversation's workspace.
std::function<std::time_t()> MyFrame::pasteClockHook;

// Takes files dropped anywhere on the window (the window, its composer panel and the composer).
class MyFrame::ImageDropTarget : public wxFileDropTarget {
public:
    explicit ImageDropTarget(MyFrame* frame) : frame_(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override
    {
        // One taken file is enough to accept the whole drop: of three files with one attached, one
        // failed and one unsupported, the result is still true.
        bool taken = false;
        for (const wxString& file : files) {
            const std::string path = MyFrame::WxToUtf8(file);
            if (!path.empty() && frame_->DispatchAttachmentPath(path, true) == 1)
                taken = true;
        }
        return taken;
    }

private:
    // Not owned. The window owns its drop targets, so the frame outlives this object.
    MyFrame* frame_;
};

namespace {

// Descriptions and pattern lists alternate, split by "|", with ";" between patterns. A new type
// has to be added to the first group as well as its own to show up under both. The filter only
// decides what the dialog lists; RouteAttachmentPath decides how a chosen file is handled.
constexpr const char* kAttachWildcard =
    "All supported files|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.pdf;*.xlsx;*.docx;*.csv;*.zip;*.txt;*.md;*.json;"
    "*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*.toml;*.log;*.ini;*.cfg;*.sh;*.bat;"
    "*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore;"
    "*.PNG;*.JPG;*.JPEG;*.GIF;*.BMP;*.WEBP;*.PDF;*.XLSX;*.DOCX;*.CSV;*.ZIP;*.TXT;*.MD;*.JSON|"
    "Image files (*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp)|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;"
    "*.PNG;*.JPG;*.JPEG;*.GIF;*.BMP;*.WEBP|"
    "PDF documents (*.pdf)|*.pdf;*.PDF|Word documents (*.docx)|*.docx;*.DOCX|"
    "Spreadsheets (*.xlsx;*.csv)|*.xlsx;*.csv;*.XLSX;*.CSV|Archives (*.zip)|*.zip;*.ZIP|"
    "Text & code files|*.txt;*.md;*.json;*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;"
    "*.toml;*.log;*.ini;*.cfg;*.sh;*.bat;*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore;"
    "*.TXT;*.MD;*.JSON|All files (*.*)|*";

// Makes a folder with its missing parents and returns true only if a directory stands there at the
// end, whether old or new.
bool MakeFolders(const std::string& folder)
{
    struct stat st {};
    // Something that already exists settles the answer: a plain file of that name gives false and
    // nothing is created.
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // The search starts at 1 to skip the root slash: "/a/b/c" makes "/a", then "/a/b", then the
    // whole path. The mkdir results are ignored because parents that exist already fail too; the
    // stat at the end decides.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0777);
    ::mkdir(folder.c_str(), 0777);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Creates the manager, then the import controller that calls into it, and sets the drop targets
// last, so no drop can arrive before both exist.
void MyFrame::InitializeAttachments()
{
    attachmentManager = std::make_unique<AttachmentManager>(nullptr);
    attachmentManager->m_logger = appState->GetLog();
    attachmentManager->m_onChanged = [this] { RebuildAttachmentChips(); };

    DropImportControllerCallbacks cb;
    cb.isBusy = [this] { return IsBusy(); };
    cb.displaySystemMessage = [this](const std::string& text) { chatDisplay->DisplaySystemNotice(text); };
    cb.currentWorkingDirectory = [this] { return ResolveCurrentCwd(); };
    cb.restoreComposerFocus = [this] { RestoreComposerFocusDeferred(); };
    cb.markConversationChanged = [this] { chatHistory->MarkChanged(); };
    // The attach callbacks keep this raw pointer, so replacing attachmentManager later would leave
    // them dangling unless the controller is rebuilt too.
    AttachmentManager* m = attachmentManager.get();
    cb.attachPdf = [m](const std::string& p, const std::string& r) { return m->AttachPdfFile(p, r); };
    cb.attachSpreadsheet = [m](const std::string& p, const std::string& r) { return m->AttachSpreadsheetFile(p, r); };
    cb.attachDocx = [m](const std::string& p, const std::string& r) { return m->AttachDocxFile(p, r); };
    cb.attachCsv = [m](const std::string& p, const std::string& r) { return m->AttachCsvFile(p, r); };
    cb.attachZip = [m](const std::string& p, const std::string& r) { return m->AttachZipFile(p, r); };
    cb.attachLargeText = [m](const std::string& p, const std::string& r) { return m->AttachTextFileRef(p, r); };
    cb.pendingCount = [m] { return m->m_attachments.size(); };
    dropImportController = std::make_unique<DropImportController>(std::move(cb));

    // Each window gets its own object because SetDropTarget takes ownership; a shared one would be
    // deleted more than once.
    SetDropTarget(new ImageDropTarget(this));
    if (inputWidgets.panel)
        inputWidgets.panel->SetDropTarget(new ImageDropTarget(this));
    if (inputWidgets.input)
        inputWidgets.input->SetDropTarget(new ImageDropTarget(this));
}

bool MyFrame::HasPendingAttachments() const
{
    return attachmentManager && !attachmentManager->m_attachments.empty();
}

// Returns 1 when the file was attached or accepted by the import, 0 when its type is known but it
// was not taken, and -1 when the type is unsupported. With no import controller the document types
// give 0.
int MyFrame::DispatchAttachmentPath(const std::string& path, bool fromDrop)
{
    const DropImportController* drop = dropImportController.get();
    switch (RouteAttachmentPath(path, fromDrop)) {
    case IntakeRoute::kPdf:
        return drop && drop->QueuePdfAttachmentFromDrop(path) ? 1 : 0;
    case IntakeRoute::kSpreadsheet:
        return drop && drop->QueueSpreadsheetAttachmentFromDrop(path) ? 1 : 0;
    case IntakeRoute::kDocx:
        return drop && drop->QueueDocxAttachmentFromDrop(path) ? 1 : 0;
    // Counted as a failure and not as unsupported, so OnAttachImage reports it among the files
    // that could not be attached.
    case IntakeRoute::kDocmRejected:
        if (drop)
            drop->NotifyDocmDropRejected(path);
        return 0;
    case IntakeRoute::kCsv:
        return drop && drop->QueueCsvAttachmentFromDrop(path) ? 1 : 0;
    case IntakeRoute::kZip:
        return drop && drop->QueueZipAttachmentFromDrop(path) ? 1 : 0;
    case IntakeRoute::kImage:
        return AttachImageFromFile(path) ? 1 : 0;
    case IntakeRoute::kText:
        return AttachTextFile(path) ? 1 : 0;
    case IntakeRoute::kUnsupported:
        break;
    }
    return -1;
}

bool MyFrame::AttachImageFromFile(const std::string& path)
{
    if (IsBusy() || !attachmentManager || !attachmentManager->AttachImageFromFile(path))
        return false;
    RestoreComposerFocusDeferred();
    return true;
}

bool MyFrame::AttachTextFile(const std::string& path)
{
    if (IsBusy() || !attachmentManager)
        return false;
    // The size is read before the content, so a large file is not loaded just to find out which
    // way it goes. A path that cannot be read by stat is refused here.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    bool ok = false;
    // The limit itself still counts as inline: a file of exactly kInlineTextLimitBytes is attached
    // directly, one byte more goes through the import.
    if (static_cast<uint64_t>(st.st_size) <= kInlineTextLimitBytes)
        ok = attachmentManager->AttachTextFile(path);
    else
        ok = dropImportController && dropImportController->QueueLargeTextAttachmentFromDrop(path);
    if (ok)
        RestoreComposerFocusDeferred();
    return ok;
}

void MyFrame::OnAttachImage(wxCommandEvent&)
{
    Probe("OnAttachImage");
    if (IsBusy() || !attachmentManager)
        return;
    const size_t limit = AttachmentManager::kMaxAttachments;
    if (attachmentManager->m_attachments.size() >= limit) {
        VtShowMessageBox(wxString::Format("Maximum of %zu attachments reached.\nRemove some before adding more.", limit),
                         "Attachment Limit", wxOK | wxICON_INFORMATION, nullptr);
        return;
    }
    VtFileDialogRequest request;
    request.parent = this;
    request.title = "Attach files";
    request.wildcard = kAttachWildcard;
    request.multiple = true;
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    int attached = 0, failed = 0, unsupported = 0;
    for (const wxString& file : chosen) {
        // Checked again before each file, because the files attached in this loop use up the free
        // places. With two places left and five images that can be attached, the third pass stops
        // and reports 2 attached.
        if (attachmentManager->m_attachments.size() >= limit) {
            VtShowMessageBox(
                wxString::Format("Attached %d file(s). Remaining skipped (max %zu attachments).", attached, limit),
                "Attachment Limit", wxOK | wxICON_INFORMATION, nullptr);
            return;
        }
        const int result = DispatchAttachmentPath(WxToUtf8(file), false);
        if (result == 1)
            ++attached;
        else if (result == 0)
            ++failed;
        else
            ++unsupported;
    }
    // The list of supported types is shown only if every chosen file was unsupported. With two
    // attached and one unsupported the other message appears instead: "1 of 3 file(s) could not be
    // attached."
    if (unsupported > 0 && attached == 0 && failed == 0) {
        VtShowMessageBox("Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF, XLSX, DOCX, ZIP, "
                         "and text/code files (txt, md, json, cpp, h, py, js, csv, etc.).",
                         "Unsupported File", wxOK | wxICON_INFORMATION, nullptr);
    } else if (failed + unsupported > 0) {
        VtShowMessageBox(wxString::Format("%d of %zu file(s) could not be attached.", failed + unsupported,
                                          chosen.size()),
                         "Attachment Warning", wxOK | wxICON_WARNING, nullptr);
    }
}

// False means that nothing was attached: no image on the clipboard, empty data, or a refusal by
// the manager.
bool MyFrame::TryPasteImageFromClipboard()
{
    Probe("TryPasteImageFromClipboard");
    if (!attachmentManager)
        return false;
    std::vector<unsigned char> png;
    if (!VtMacClipboardImagePng(png) || png.empty())
        return false;
    const std::string base64 = Base64NoWrap(png.data(), png.size());
    if (base64.empty() || !attachmentManager->AttachImageFromBase64(base64, "clipboard_image.png"))
        return false;
    RestoreComposerFocusDeferred();
    return true;
}

bool MyFrame::EnsureConversationChatFolder()
{
    // The outcome is judged by looking at the disk afterwards, not by this call. The file path is
    // also read only after it, so a path set during the call would be seen.
    tool_path_safety::EnsureConversationChatFolder(*chatHistory, conversationFolders);
    struct stat st {};
    const std::string folder = ChatHistory::GetChatFolder(chatHistory->FilePath());
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False means the paste was not handled here and nothing has changed, so the caller may paste as
// usual. True means it was dealt with, either attached or refused with a message.
bool MyFrame::TryPasteLargeTextFromClipboard()
{
    Probe("TryPasteLargeTextFromClipboard");
    if (!inputWidgets.input || !attachmentManager || !chatHistory || IsBusy() || closing)
        return false;
    wxString pasted;
    {
        // The inner block closes the clipboard before any message box opens or file is written, so
        // other programs are not locked out meanwhile.
        wxClipboardLocker lock;
        if (!lock)
            return false;
        wxTextDataObject data;
        if (!(wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) ||
            !wxTheClipboard->GetData(data))
            return false;
        pasted = data.GetText();
    }
    const std::string text = WxToUtf8(pasted);
    // Classified by UTF-8 bytes, not characters: a text of 1000 "é" counts as 2000.
    const PastedTextFate fate = ClassifyPastedText(text.size());
    if (fate == PastedTextFate::kOrdinaryPaste)
        return false;
    // Returns true so that a refused paste counts as handled and does not land in the draft after
    // the message.
    auto refuse = [this](const std::string& why) {
        VtShowMessageBox(wxString::FromUTF8(why + "\n\nYour draft and clipboard have not been changed. Ctrl+Shift+V "
                                                  "pastes directly into the message instead."),
                         "Paste Text Attachment", wxOK | wxICON_WARNING, this);
        return true;
    };
    if (fate == PastedTextFate::kTooLarge)
        return refuse("This paste exceeds the 64 MiB attachment limit.");
    // The count and the folders are checked before anything is written, so these refusals leave no
    // file behind.
    if (attachmentManager->m_attachments.size() >= AttachmentManager::kMaxAttachments)
        return refuse("Remove an attachment before adding another.");
    if (!EnsureConversationChatFolder())
        return refuse("Could not create the folder for this attachment.");
    const std::string folder = ChatHistory::GetConversationWorkspaceDir(chatHistory->FilePath());
    if (folder.empty() || !MakeFolders(folder))
        return refuse("Could not create the folder for this attachment.");

    // Read once, so all the names tried for this paste carry the same time and differ only by n.
    // The hook replaces the clock when it is set.
    const std::time_t now = pasteClockHook ? pasteClockHook() : std::time(nullptr);
    // Written whole, then moved in under the first free name: a full disk or a kill mid-write
    // leaves no cut paste in the chat's folder.
    const tool_staged_write::PlacedFile placed = tool_staged_write::WriteUnderFreeName(
        folder, text, 10000, [now](int n) { return PastedTextFileName(now, n); }, 0666);
    // The three checks follow the stages of the write: a file was created, its content was
    // completed, and it got its final name. EEXIST at the last stage means the names tried were
    // already taken.
    if (!placed.created)
        return refuse("Could not save the pasted text attachment.");
    if (!placed.written)
        return refuse("Could not finish saving the pasted text attachment.");
    if (placed.path.empty())
        return refuse(placed.error == EEXIST ? "Could not choose a filename for this attachment."
                                             : "Could not save the pasted text attachment.");
    const std::string& path = placed.path;
    if (!attachmentManager->AttachPastedText(text, path)) {
        // The file is of no use without its attachment, so it is removed again. Only if that fails
        // is the conversation marked as changed, since its folder now holds a file more.
        if (::unlink(path.c_str()) != 0)
            chatHistory->MarkChanged();
        return refuse("Could not add the pasted text attachment.");
    }
    chatHistory->MarkChanged();
    inputWidgets.input->SetFocus();
    return true;
}
