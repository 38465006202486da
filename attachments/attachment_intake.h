// How the window's intake sorts what the user adds (drop, picker, paste), and the sizes that
// decide it; no window needed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

enum class IntakeRoute {
    kPdf,
    kSpreadsheet,
    kDocx,
    kDocmRejected,  // dropping only
    kCsv,
    kZip,
    kImage,
    kText,
    kUnsupported,
};

// The first matching test decides: pdf, xlsx, docx, docm (drop only), csv, zip, image, text.
IntakeRoute RouteAttachmentPath(const std::string& path, bool fromDrop);

// A text file up to this size is attached inline; a larger one goes to the drop import. A pasted
// text longer than this becomes an attachment.
constexpr uint64_t kInlineTextLimitBytes = 12288;

// What a pasted text of `bytes` UTF-8 bytes becomes.
enum class PastedTextFate { kOrdinaryPaste, kAttachment, kTooLarge };
PastedTextFate ClassifyPastedText(uint64_t bytes);

// "Pasted-text-<local %Y%m%d-%H%M%S>" plus "-<n>" when n > 0, plus ".txt".
std::string PastedTextFileName(std::time_t when, int n);

// The largest thumbnail side, and the size of a thumbnail for an image (never enlarged, each
// side at least 1).
constexpr int kThumbnailMaxSide = 240;
void ThumbnailSize(int width, int height, int& outWidth, int& outHeight);

// The square cover of `side` pixels cut from a thumbnail: the scaled size and the top-left offset
// of the visible square.
struct CoverGeometry {
    int scaledWidth = 0;
    int scaledHeight = 0;
    int offsetX = 0;
    int offsetY = 0;
};
CoverGeometry CoverForThumbnail(int width, int height, int side);

// The badge text of a file chip: the extension in capitals, at most four characters; "FILE"
// when there is none.
std::string ChipExtensionBadge(const std::string& name);
// "" for 0, "1023 B", "1 KB", "1024 KB", "1.0 MB", "1.0 GB".
std::string ChipHumanBytes(uint64_t bytes);
// The label of an attachment kind ("Image", "Text file", ..., "File").
std::string ChipTypeLabel(int32_t kind);
// The chip's tooltip.
std::string ChipTooltip(const std::string& name, const std::string& typeLabel, uint64_t size, bool viewable);

// The lightbox's largest image size inside a parent client area, and the shown size of an image.
void LightboxLimits(int clientWidth, int clientHeight, bool hasCaption, int& maxWidth, int& maxHeight);
void LightboxFit(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

// The lightbox caption, "<name>  ·  <width> × <height>", at most `maxWidth` wide as `measure`
// gives a text's width. The pixel size is never shortened: the name loses code points from its
// middle ("screen…shot.png"), and is left out when not even its ends fit.
std::string LightboxCaption(const std::string& name, int width, int height, int maxWidth,
                            const std::function<int(const std::string&)>& measure);
