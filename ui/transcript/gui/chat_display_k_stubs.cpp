// Stand-ins for the parts of ChatDisplay that live with the tool blocks, file cards, images and
// pointer handlers: until those land, no thumbnail loads (callers take their fallback paths), no
// Markdown image is written and the control gets no pointer handlers.
#include <wx/image.h>

#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/thumbnail_cache.h"

bool LoadImageThumbnailCached(const std::string&, int, int, wxImage&) { return false; }

bool ChatDisplay::WriteMarkdownImage(const std::string&) { return false; }

void ChatDisplay::TagLastWrittenImage(const std::string&) { hasTaggedImages = true; }

void ChatDisplay::BindPointerHandlers() {}

void ChatDisplay::DropRegionsWithin(int64_t, int64_t) {}

void ChatDisplay::PresentFile(const PresentedFile&) {}
