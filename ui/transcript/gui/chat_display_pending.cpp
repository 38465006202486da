// Parts of ChatDisplay whose full versions live with the tool blocks, file cards, images and
// click handlers: until those land, images are never written (callers take their fallback paths)
// and the control gets no click handlers.
#include <wx/image.h>

#include "ui/transcript/gui/chat_display.h"

bool LoadImageThumbnailCached(const std::string&, int, int, wxImage&) { return false; }

bool ChatDisplay::WriteMarkdownImage(const std::string&) { return false; }

void ChatDisplay::TagLastWrittenImage(const std::string&) { hasTaggedImages = true; }

void ChatDisplay::BindControlHandlers() {}
