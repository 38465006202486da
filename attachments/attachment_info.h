// The record of one attachment that goes with a user message into the conversation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum AttachmentType : int32_t {
    Image = 0,
    Text = 1,
    Pdf = 2,
    Spreadsheet = 3,
    Docx = 4,
    Csv = 5,
    Zip = 6,
};

struct AttachmentInfo {
    AttachmentType type = Text;
    std::string name;
    std::string mimeType;
    uint64_t size = 0;
    // Relative to the chat folder; set only for images the send-time save wrote to disk.
    std::string storagePath;
};

// The text of a user bubble for a message with attachments, the same live and when the chat is
// reopened: the names in brackets joined by ", " in front of the typed text ("[a, b] text", or
// "[a, b]" without text); the text alone when there are no names.
inline std::string AttachmentBubbleText(const std::vector<std::string>& names, const std::string& text)
{
    if (names.empty())
        return text;
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + names[i];
    out += "]";
    return text.empty() ? out : out + " " + text;
}
