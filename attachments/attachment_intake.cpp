// Intake routing, pasted-text names and the chip and lightbox geometry.
#include "attachments/attachment_intake.h"
#include "app/base/byte_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/base/ascii_case.h"
#include "attachments/attachment_manager.h"
#include "app/base/local_time.h"
#include "app/base/path_text.h"

namespace {

// "Scan.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name without a dot, with its only dot in
// front (".pdf") or with nothing after the dot gives an empty string.
std::string IntakeExtension(const std::string& path)
{
    const std::string name = vt_path::FileName(path, vt_path::kNativeSeparator);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : vt_ascii::Lower(name.substr(dot + 1));
}

}  // namespace

// No extension belongs to two of these tests, so a file has one possible route. A new extension
// added to two lists would make the order matter.
IntakeRoute RouteAttachmentPath(const std::string& path, bool fromDrop)
{
    const std::string ext = IntakeExtension(path);
    if (ext == "pdf")
        return IntakeRoute::kPdf;
    if (AttachmentManager::IsSpreadsheetFile(path))
        return IntakeRoute::kSpreadsheet;
    if (ext == "docx")
        return IntakeRoute::kDocx;
    // From the picker a docm file passes all later tests without a match and ends as kUnsupported.
    if (fromDrop && ext == "docm")
        return IntakeRoute::kDocmRejected;
    if (AttachmentManager::IsCsvFile(path))
        return IntakeRoute::kCsv;
    if (AttachmentManager::IsZipFile(path))
        return IntakeRoute::kZip;
    if (AttachmentManager::IsImageFile(path))
        return IntakeRoute::kImage;
    if (AttachmentManager::IsTextFile(path))
        return IntakeRoute::kText;
    return IntakeRoute::kUnsupported;
}

// Both limits are inclusive: 12288 bytes are still an ordinary paste, 12289 become an attachment.
// The upper limit is the one AttachPastedText enforces, so a text classed as kAttachment is not
// refused there for its size.
PastedTextFate ClassifyPastedText(uint64_t bytes)
{
    if (bytes <= kInlineTextLimitBytes)
        return PastedTextFate::kOrdinaryPaste;
    return bytes > AttachmentManager::kMaxLargeTextBytes ? PastedTextFate::kTooLarge : PastedTextFate::kAttachment;
}

std::string PastedTextFileName(std::time_t when, int n)
{
    std::string name = "Pasted-text-" + VtLocalTimeText(when, "%Y%m%d-%H%M%S");
    // The time has a resolution of one second, so the number is what separates two pastes within
    // the same second.
    if (n > 0)
        name += "-" + std::to_string(n);
    return name + ".txt";
}

void ThumbnailSize(int width, int height, int& outWidth, int& outHeight)
{
    outWidth = width;
    outHeight = height;
    if (width <= kThumbnailMaxSide && height <= kThumbnailMaxSide)
        return;
    // The smaller ratio makes both sides fit: 3000 x 1000 gives min(0.08, 0.24) and a 240 x 80
    // thumbnail. For 5000 x 3 the height comes to 0.144, which the lower bound below lifts to 1.
    const double s = std::min(static_cast<double>(kThumbnailMaxSide) / width,
                              static_cast<double>(kThumbnailMaxSide) / height);
    // The small nudge keeps exact products (240 / 3000 * 100) from truncating one pixel short.
    outWidth = std::max(1, static_cast<int>(s * width + 1e-9));
    outHeight = std::max(1, static_cast<int>(s * height + 1e-9));
}

CoverGeometry CoverForThumbnail(int width, int height, int side)
{
    CoverGeometry g;
    if (width <= 0 || height <= 0 || side <= 0)
        return g;
    // The larger ratio makes the image fill the square and spill over on one axis. A 240 x 80
    // thumbnail with side 64 gives 0.8, so 192 x 64, and the visible square starts at x = 64, y =
    // 0.
    const double s = std::max(static_cast<double>(side) / width, static_cast<double>(side) / height);
    // Rounded up so that no uncovered strip is left at an edge; the subtraction keeps a product a
    // hair above a whole number from gaining a pixel.
    g.scaledWidth = std::max(side, static_cast<int>(std::ceil(s * width - 1e-9)));
    g.scaledHeight = std::max(side, static_cast<int>(std::ceil(s * height - 1e-9)));
    g.offsetX = (g.scaledWidth - side) / 2;
    g.offsetY = (g.scaledHeight - side) / 2;
    return g;
}

// Unlike IntakeExtension, a leading dot counts here: ".env" shows "ENV". A name ending in a dot
// shows "FILE".
std::string ChipExtensionBadge(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return "FILE";
    return vt_ascii::Upper(name.substr(dot + 1, 4));
}

std::string ChipHumanBytes(uint64_t bytes)
{
    // Zero stands for an unknown size, as with images attached from Base64, and ChipTooltip then
    // drops the size part.
    return bytes == 0 ? std::string() : VtHumanBytes(bytes, {.kb_decimals = 0});
}

std::string ChipTypeLabel(int32_t kind)
{
    // Indexed by attachment kind, in the same order as the table in AttachmentTypeForKind; the two
    // must change together.
    static const char* const kLabels[] = {"Image",        "Text file",   "Text file (workspace)",
                                          "PDF document", "Spreadsheet", "Word document",
                                          "CSV data",     "ZIP archive"};
    return kind >= 0 && kind < 8 ? kLabels[kind] : "File";
}

std::string ChipTooltip(const std::string& name, const std::string& typeLabel, uint64_t size, bool viewable)
{
    const std::string human = ChipHumanBytes(size);
    std::string tip = name;
    if (!typeLabel.empty())
        tip += "\n" + typeLabel;
    // The size shares the label's line, or starts its own when there is no label.
    if (!human.empty())
        tip += (typeLabel.empty() ? "\n" : "  \xC2\xB7  ") + human;
    tip += viewable ? "\nClick to view  \xC2\xB7  \xC3\x97 to remove" : "\nClick \xC3\x97 to remove";
    return tip;
}

void LightboxLimits(int clientWidth, int clientHeight, bool hasCaption, int& maxWidth, int& maxHeight)
{
    // The floors win over the client area: 300 x 300 without a caption gives 320 x 240, not 264 x
    // 216.
    maxWidth = std::max(320, static_cast<int>(clientWidth * 0.88));
    maxHeight = std::max(240, static_cast<int>(clientHeight * 0.88) - (hasCaption ? 76 : 48));
}

void LightboxFit(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight)
{
    outWidth = width;
    outHeight = height;
    if (width <= maxWidth && height <= maxHeight)
        return;
    // One ratio for both sides keeps the proportions: 1760 x 440 within 880 x 628 gives 0.5, so
    // 880 x 220.
    const double s = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    outWidth = std::max(1, static_cast<int>(s * width));
    outHeight = std::max(1, static_cast<int>(s * height));
}

std::string LightboxCaption(const std::string& name, int width, int height, int maxWidth,
                            const std::function<int(const std::string&)>& measure)
{
    const std::string size = std::to_string(width) + " \xC3\x97 " + std::to_string(height);
    const std::string separator = "  \xC2\xB7  ";
    if (name.empty())
        return size;
    if (measure(name + separator + size) <= maxWidth)
        return name + separator + size;
    // Byte offsets where the name's code points start, and the end.
    std::vector<size_t> starts;
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them means a cut never splits a
    // code point.
    for (size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    const size_t count = starts.size();
    starts.push_back(name.size());
    // The name keeping `kept` of its code points, the first half and the rest from the end.
    auto shortened = [&](size_t kept) {
        // An odd count favours the front: keeping 5 of "screenshot.png" takes 3 and 2, "scr…ng".
        const size_t head = (kept + 1) / 2;
        return name.substr(0, starts[head]) + "\xE2\x80\xA6" + name.substr(starts[count - (kept - head)]) +
               separator + size;
    };
    // The widest that fits: fewer code points never make the line wider.
    size_t low = 2, high = count > 0 ? count - 1 : 0;
    std::string best;
    // Binary search between 2 and one less than the whole name, which was already found too wide.
    // A name of two code points never enters the loop.
    while (low <= high) {
        const size_t middle = (low + high) / 2;
        std::string line = shortened(middle);
        if (measure(line) <= maxWidth) {
            best = std::move(line);
            low = middle + 1;
        } else {
            // Middle is at least 2 here, so the unsigned value cannot wrap.
            high = middle - 1;
        }
    }
    return best.empty() ? size : best;
}
