// ChatDisplay: images in the transcript. Thumbnails are written with the path of their source
// ("vt:src") so a click or the image menu can view the picture large, save a copy or show its
// folder.
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "app/base/ascii_case.h"
#include "app/base/gui/os_services.h"
#include "attachments/gui/image_lightbox.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/thumbnail_cache.h"

namespace {

// Writes image thumbnails into the transcript and attaches the source path to each as a property,
// so the picture can later be found from a text position. DisplayInlineImages and
// WriteMarkdownImage both load through the thumbnail cache, write the image and tag it at once
// with TagLastWrittenImage. On a context menu event the hit position goes through
// ImageSrcAtPosition to that path, which the viewer, save and folder actions use. These actions
// work on the source file on disk and not on the thumbnail, so the viewer and save actions check
// that it still exists.
constexpr int kThumbBox = 440;
// Compared with the size of the file on disk, not of the decoded picture; a file of exactly this
// size still passes.
constexpr uint64_t kMaxMarkdownImageBytes = 64ull * 1024 * 1024;
const char* const kSrcProperty = "vt:src";

bool HasImageExtension(const std::string& path)
{
    static const std::array<const char*, 8> kExtensions = {"png", "jpg", "jpeg", "gif", "bmp", "ico", "tif", "tiff"};
    // A dot before the last slash belongs to a directory: "/a.b/photo" has no extension, while
    // "/pics/Photo.JPG" gives "jpg" and matches.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string ext = vt_ascii::Lower(path.substr(dot + 1));
    for (const char* e : kExtensions)
        if (ext == e)
            return true;
    return false;
}

wxString SourceOf(wxRichTextObject* object)
{
    // The cast gives null for a null object as well as for other object types, so callers can pass
    // a lookup result unchecked.
    auto* image = wxDynamicCast(object, wxRichTextImage);
    if (!image || !image->GetProperties().HasProperty(kSrcProperty))
        return {};
    return image->GetProperties().GetPropertyString(kSrcProperty);
}

}  // namespace

void ChatDisplay::DisplayInlineImages(const std::vector<std::string>& paths)
{
    // When the write is queued, the lambda runs this method again later; it holds its own copy of
    // the paths because the caller's vector may be gone by then.
    if (QueueReplayWrite(0, [this, paths] { DisplayInlineImages(paths); }, false))
        return;
    if (!control || paths.empty())
        return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    SetInsertionPointToEnd();
    bool wrote = false;
    for (const std::string& path : paths) {
        wxImage image;
        // An image that can't be loaded is skipped without leaving an empty line.
        if (!LoadImageThumbnailCached(path, kThumbBox, kThumbBox, image))
            continue;
        control->WriteImage(image, wxBITMAP_TYPE_PNG);
        // Has to come before the line break, since the tag goes to the object just before the
        // insertion point.
        TagLastWrittenImage(path);
        control->WriteText("\n");
        wrote = true;
    }
    if (wrote) {
        control->WriteText("\n");
        EnsureVisibleAtEndIfFollowing();
    }
}

// Returns true only when an image was written. The checks and the decoding all come before the
// insertion point is moved, so a false result leaves the text and the cursor as they were, apart
// from any replay finished first.
bool ChatDisplay::WriteMarkdownImage(const std::string& target)
{
    FinishPendingReplay();
    if (!control || target.empty())
        return false;
    const std::string path = pathResolver ? pathResolver(target) : target;
    // Only absolute paths are accepted; a target such as "images/a.png" works only if the resolver
    // turns it into one.
    if (path.empty() || path.front() != '/')
        return false;
    struct stat st {};
    // Directories, pipes and devices are turned away here, before anything tries to read them as a
    // picture.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!HasImageExtension(path))
        return false;
    if (uint64_t(st.st_size) > kMaxMarkdownImageBytes)
        return false;
    wxImage image;
    {
        // Keeps wxWidgets from reporting a decoding failure to the user; the false result is the
        // only sign of it.
        wxLogNull quiet;
        if (!LoadImageThumbnailCached(path, kThumbBox, kThumbBox, image))
            return false;
    }
    SetInsertionPointToEnd();
    control->WriteImage(image, wxBITMAP_TYPE_PNG);
    TagLastWrittenImage(path);
    control->WriteText("\n");
    return true;
}

void ChatDisplay::TagLastWrittenImage(const std::string& sourcePath)
{
    FinishPendingReplay();
    if (!control || sourcePath.empty())
        return;
    const long point = control->GetInsertionPoint();
    if (point < 1)
        return;
    // An image takes up one position, so with the insertion point at 41 the image just written is
    // at 40. If something else is there, nothing is tagged.
    auto* image = wxDynamicCast(control->GetFocusObject()->GetLeafObjectAtPosition(point - 1), wxRichTextImage);
    if (!image)
        return;
    image->GetProperties().SetProperty(kSrcProperty, wxString::FromUTF8(sourcePath));
    hasTaggedImages = true;
}

wxString ChatDisplay::ImageSrcAtPosition(int64_t position) const
{
    FinishPendingReplay();
    if (!control || position < 0)
        return {};
    wxRichTextParagraphLayoutBox* box = control->GetFocusObject();
    wxString src = SourceOf(box->GetLeafObjectAtPosition(long(position)));
    // A click on the right edge of an image can report the position after it. For an image at 40,
    // a hit at 41 therefore still finds it, unless the object at 41 has a source of its own.
    if (src.empty() && position > 0)
        src = SourceOf(box->GetLeafObjectAtPosition(long(position - 1)));
    return src;
}

void ChatDisplay::OnImageContextMenu(wxContextMenuEvent& event)
{
    FinishPendingReplay();
    // A menu opened from the keyboard carries no mouse position, so there is no image to look up
    // and the event passes on to the other handlers.
    if (!control || event.GetPosition() == wxDefaultPosition) {
        event.Skip();
        return;
    }
    long position = -1;
    const wxTextCtrlHitTestResult hit = control->HitTest(control->ScreenToClient(event.GetPosition()), &position);
    if ((hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE) || position < 0) {
        event.Skip();
        return;
    }
    const wxString src = ImageSrcAtPosition(position);
    if (src.empty()) {
        event.Skip();
        return;
    }
    wxMenu menu;
    menu.Append(1, "View image");
    menu.Append(2, "Save image as...");
    menu.Append(3, "Show in folder");
    switch (VtPopupMenu(control, menu, control->ScreenToClient(event.GetPosition()))) {
    case 1: ShowImageViewer(src); break;
    case 2: SaveImageAs(src); break;
    case 3: ShowInFolder(src); break;
    default: break;
    }
}

void ChatDisplay::ShowImageViewer(const wxString& sourcePath)
{
    // A missing file is told apart from an unreadable one: the first gets a message, the second
    // only the bell below.
    if (!wxFileExists(sourcePath)) {
        VtShowMessageBox("The image file no longer exists:\n" + sourcePath, "View image", wxOK | wxICON_INFORMATION,
                         control);
        return;
    }
    wxImage image;
    {
        wxLogNull quiet;
        // Loads the source file again at its full size, as the transcript holds only the reduced
        // thumbnail.
        image.LoadFile(sourcePath, wxBITMAP_TYPE_ANY);
    }
    if (!image.IsOk()) {
        VtBell();
        return;
    }
    wxWindow* top = control ? wxGetTopLevelParent(control) : nullptr;
    // The lambdas keep their own copy of the path, but the save action also uses this object,
    // which must still exist when it runs.
    std::vector<VtLightboxAction> actions = {
        {"Save image as...", [this, sourcePath] { SaveImageAs(sourcePath); }},
        {"Show in folder", [sourcePath] { ShowInFolder(sourcePath); }},
    };
    VtShowImageLightbox(top ? top : control, image, control ? control->GetBackgroundColour() : *wxBLACK,
                        control ? control->GetForegroundColour() : *wxWHITE,
                        wxFileName(sourcePath).GetFullName(), actions);
}

void ChatDisplay::SaveImageAs(const wxString& sourcePath)
{
    if (!wxFileExists(sourcePath)) {
        VtShowMessageBox("The image file no longer exists:\n" + sourcePath, "Save image", wxOK | wxICON_INFORMATION,
                         control);
        return;
    }
    const wxFileName name(sourcePath);
    const wxString ext = name.GetExt();
    VtFileDialogRequest request;
    request.parent = control;
    request.title = "Save image as";
    request.defaultName = name.GetFullName();
    // "Photo.JPG" offers "JPG image (*.jpg)" first and then all files; without an extension only
    // the latter is left.
    request.wildcard = ext.empty() ? wxString("All files (*.*)|*.*")
                                   : wxString::Format("%s image (*.%s)|*.%s|All files (*.*)|*.*", ext.Upper(),
                                                      ext.Lower(), ext.Lower());
    request.save = true;
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    std::error_code ec;
    // Copies the bytes unchanged, so choosing another extension does not convert the picture. An
    // existing target is replaced, and errors arrive in ec instead of as an exception.
    std::filesystem::copy_file(sourcePath.utf8_string(), chosen.front().utf8_string(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        VtShowMessageBox("Could not write:\n" + chosen.front(), "Save image", wxOK | wxICON_ERROR, control);
}

void ChatDisplay::ShowInFolder(const wxString& sourcePath)
{
    const wxString folder = wxFileName(sourcePath).GetPath();
    // The viewer's lambda calls this without an object, so there is no control to pass as parent.
    // A path without a directory part opens nothing.
    if (!folder.empty())
        VtLaunchPathInOS(nullptr, folder.utf8_string(), VtNoFileManagerText(folder.utf8_string()), "Show in Folder");
}
