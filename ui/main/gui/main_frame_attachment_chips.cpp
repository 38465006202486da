// The chip row above the composer, its thumbnail cache, and the viewer of a pending image.
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <optional>

#include "app/app_state.h"
#include "app/base/base64url.h"
#include "app/base/gui/os_services.h"
#include "attachments/attachment_intake.h"
#include "attachments/attachment_manager.h"
#include "attachments/gui/attachment_chip.h"
#include "attachments/gui/image_lightbox.h"
#include "attachments/jpeg_thumbnail.h"
#include "ui/main/gui/main_frame.h"

namespace {

// Limit for the thumbnail map. With 25 entries stored, the next new image empties the whole map
// before it is added, so the map stays at 25 or fewer without tracking which entry is oldest.
constexpr size_t kMaxCachedThumbnails = 25;

}  // namespace

// Builds a short cache key from the name, the length of the encoded data and its first 24
// characters, so the map need not hold or compare whole images. Data shorter than 24 characters is
// simply taken in full.
std::string MyFrame::ChipThumbKey(const PendingAttachment& attachment)
{
    return attachment.name + "|" + std::to_string(attachment.data.size()) + "|" + attachment.data.substr(0, 24);
}

namespace {

// General decoder for any format wxWidgets can read. Failure is reported by an image that is not
// OK, so callers must test IsOk. The image handlers are registered on first need, as LoadFile
// finds no format without them.
wxImage DecodeImageBytes(const std::vector<unsigned char>& bytes)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
    wxLogNull quiet;  // a damaged image raises no message
    // The stream reads straight from the vector without copying, so bytes must outlive it.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk())
        return wxImage();
    return image;
}

// A JPEG decoded straight to at least `minW` x `minH` (about twice a thumbnail); not OK when
// the bytes are no JPEG the scaled decoder reads.
wxImage DecodeJpegNear(std::string_view bytes, int minW, int minH)
{
    vt_jpeg::Pixels pixels;
    if (!vt_jpeg::DecodeScaled(bytes, minW, minH, pixels))
        return wxImage();
    // The false skips clearing the pixels, since the copy overwrites them. That relies on rgb
    // holding exactly width x height x 3 bytes.
    wxImage image(pixels.width, pixels.height, false);
    std::copy(pixels.rgb.begin(), pixels.rgb.end(), image.GetData());
    return image;
}

}  // namespace

// Decodes at full size for the viewer, unlike MakeChipThumbnail. Data that is not valid base64, or
// is empty, gives an image that is not OK.
wxImage MyFrame::DecodePendingImage(const PendingAttachment& attachment)
{
    const auto bytes = vt_chatgpt::Base64DecodeAnyAlphabet(attachment.data);
    return bytes && !bytes->empty() ? DecodeImageBytes(*bytes) : wxImage();
}

// Tries the scaled JPEG route first, then the general decoder, and shrinks the result to the size
// ThumbnailSize sets. An image that is not OK means neither route could read the data.
wxImage MyFrame::MakeChipThumbnail(const PendingAttachment& attachment)
{
    const auto bytes = vt_chatgpt::Base64DecodeAnyAlphabet(attachment.data);
    if (!bytes || bytes->empty())
        return wxImage();
    wxImage image;
    // A photo is decoded straight to about twice the thumbnail's size.
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Only the header's dimensions are needed to choose the target. If ThumbnailSize gives 80 x
    // 60, the decoder is asked for at least 160 x 120, which leaves enough detail for the final
    // scaling.
    if (int fullW = 0, fullH = 0, w = 0, h = 0; vt_jpeg::ReadSize(view, fullW, fullH)) {
        ThumbnailSize(fullW, fullH, w, h);
        image = DecodeJpegNear(view, 2 * w, 2 * h);
    }
    if (!image.IsOk())
        image = DecodeImageBytes(*bytes);
    if (!image.IsOk())
        return wxImage();
    // The size is worked out again from the decoded image, which may be smaller than the original
    // photo.
    int w = 0, h = 0;
    ThumbnailSize(image.GetWidth(), image.GetHeight(), w, h);
    if (w != image.GetWidth() || h != image.GetHeight()) {
        // A cheap box shrink to about twice the size first, then the high-quality pass.
        const int factor = std::min(image.GetWidth() / (2 * w), image.GetHeight() / (2 * h));
        // For 1000 x 750 shrunk to 80 x 60, 1000 / 160 and 750 / 120 both give 6, so the box pass
        // yields 166 x 125 and Scale does the rest. A factor of 0 or 1 means the image is already
        // near its target and skips this pass.
        if (factor > 1)
            image = image.ShrinkBy(factor, factor);
        image = image.Scale(w, h, wxIMAGE_QUALITY_HIGH);
    }
    return image;
}

// Only successful thumbnails are stored, so an unreadable image is tried again at the next
// rebuild.
wxImage MyFrame::GetChipThumbnail(const PendingAttachment& attachment)
{
    const std::string key = ChipThumbKey(attachment);
    const auto found = chipThumbnails.find(key);
    if (found != chipThumbnails.end())
        return found->second;
    wxImage image = MakeChipThumbnail(attachment);
    if (!image.IsOk())
        return image;
    if (chipThumbnails.size() >= kMaxCachedThumbnails)
        chipThumbnails.clear();
    chipThumbnails.emplace(key, image);
    return image;
}

// Recreates the whole row from the attachment list, so the chips' indexes match the list again
// after an addition or removal. The cache keeps this cheap for images already seen.
void MyFrame::RebuildAttachmentChips()
{
    Probe("RebuildAttachmentChips");
    if (!inputWidgets.chipsPanel || !inputWidgets.chipsSizer || !attachmentManager)
        return;
    // A chip removed from the keyboard hands the focus on: to the chip that takes its place, else
    // the one before it, else the composer.
    std::optional<size_t> focused;
    // The focus has to be noted before the sizer is cleared, because Clear(true) destroys the chip
    // windows.
    for (wxWindow* child : inputWidgets.chipsPanel->GetChildren())
        if (auto* chip = dynamic_cast<AttachmentChip*>(child); chip && chip->HasFocus())
            focused = chip->Index();
    inputWidgets.chipsSizer->Clear(true);
    const std::vector<PendingAttachment>& list = attachmentManager->m_attachments;
    // With nothing attached, the thumbnails are released and the row gives up its space. The
    // composer takes the focus only if a chip had it.
    if (list.empty()) {
        chipThumbnails.clear();
        inputWidgets.chipsPanel->Hide();
        LayoutInputAreaOnly();
        if (focused)
            inputWidgets.input->SetFocus();
        return;
    }
    AttachmentChip* heir = nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        const PendingAttachment& a = list[i];
        AttachmentChipModel model;
        model.isImage = a.kind == kAttachImage;
        model.name = a.name;
        model.typeLabel = ChipTypeLabel(a.kind);
        model.size = a.size;
        if (model.isImage)
            model.thumbnail = GetChipThumbnail(a);
        // The panel owns the chip as its child window. Both callbacks receive the chip's position
        // in the list, which holds until the next rebuild.
        auto* chip = new AttachmentChip(
            inputWidgets.chipsPanel, i, std::move(model), appState->GetTheme(),
            [this](size_t index) {
                if (attachmentManager)
                    attachmentManager->RemoveAt(index);
            },
            [this](size_t index) { OpenPendingImageViewer(index); });
        inputWidgets.chipsSizer->Add(chip, 0, wxRIGHT | wxBOTTOM, 8);
        // With three chips and the last one removed, focused is 2 and two remain, so min(2, 1)
        // picks chip 1. If chip 0 is removed, the new chip 0 inherits the focus.
        if (focused && i == std::min(*focused, list.size() - 1))
            heir = chip;
    }
    inputWidgets.chipsPanel->Show();
    inputWidgets.chipsPanel->Layout();
    LayoutInputAreaOnly();
    if (heir)
        heir->SetFocus();
}

// Returns true when the focus was moved and the key is used up, false when the key should take its
// normal course. Tab and Shift+Tab are handled; other modifiers are not.
bool MyFrame::MoveFocusThroughChips(const wxKeyEvent& event)
{
    // The toolkit's own walk enters the composer's frame at the control that last had the focus
    // there, so it never reaches a chip: the row is walked here.
    if (event.GetKeyCode() != WXK_TAB || (event.GetModifiers() & ~wxMOD_SHIFT) != 0 || !inputWidgets.chipsPanel ||
        !inputWidgets.chipsPanel->IsShown())
        return false;
    std::vector<AttachmentChip*> chips;
    for (wxWindow* child : inputWidgets.chipsPanel->GetChildren())
        if (auto* chip = dynamic_cast<AttachmentChip*>(child))
            chips.push_back(chip);
    if (chips.empty())
        return false;
    const bool back = event.ShiftDown();
    wxWindow* focus = FindFocus();
    // The control just ahead of the row: the agent button if it is shown, otherwise the attach
    // button.
    wxWindow* before = agentButton && agentButton->IsShown() ? static_cast<wxWindow*>(agentButton)
                                                             : static_cast<wxWindow*>(inputWidgets.attachButton);
    wxWindow* target = nullptr;
    // With two chips, Tab goes from that control to chip 0, chip 1 and the composer, and Shift+Tab
    // goes the same way back. Focus elsewhere leaves target null.
    if (const auto at = std::find(chips.begin(), chips.end(), focus); at != chips.end()) {
        if (back)
            target = at == chips.begin() ? before : *(at - 1);
        else
            target = at + 1 == chips.end() ? static_cast<wxWindow*>(inputWidgets.input) : *(at + 1);
    } else if (back && focus == inputWidgets.input) {
        target = chips.back();
    } else if (!back && focus == before) {
        target = chips.front();
    }
    // A disabled target, such as the composer during streaming, cannot take the focus, so the key
    // is left to the toolkit.
    if (!target || !target->IsEnabled())
        return false;
    target->SetFocus();
    return true;
}

// Opens the full image behind a chip. An index beyond the list or an attachment of another kind is
// ignored.
void MyFrame::OpenPendingImageViewer(size_t index)
{
    if (!attachmentManager || index >= attachmentManager->m_attachments.size())
        return;
    const PendingAttachment& a = attachmentManager->m_attachments[index];
    if (a.kind != kAttachImage)
        return;
    const wxString caption = wxString::FromUTF8(a.name);
    wxImage image;
    {
        // The busy cursor lasts as long as this inner block, so it is gone before the bell sounds
        // or the viewer opens.
        wxBusyCursor busy;
        image = DecodePendingImage(a);
    }
    if (!image.IsOk()) {
        VtBell();
        return;
    }
    const ThemeData& theme = appState->GetTheme();
    VtShowImageLightbox(this, image, theme.background, theme.text, caption, {});
}
