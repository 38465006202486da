// The record of one attachment that goes with a user message into the conversation.
#pragma once

#include <cstdint>
#include <string>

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
