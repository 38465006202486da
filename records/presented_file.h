// A file that a tool or the model hands to the user, shown in the transcript as a card and
// listed in the stored tool-block text. A plain value record without behaviour.
#pragma once

#include <cstdint>
#include <string>

struct PresentedFile {
    // Name shown on the card; when empty the card shows the file-name part of `disk_path`.
    std::string display_name;
    // Kind or language hint ("python", "markdown", "text", ...), compared case-insensitively.
    std::string language;
    // The file's text when it is handed over inline rather than as a file on disk.
    std::string content;
    // Path of the file on disk; may be empty while the file exists only inline.
    std::string disk_path;
    uint64_t size_bytes = 0;
    // 0 or less when not given.
    int32_t line_count = 0;
};
