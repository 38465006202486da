// Documents and large texts dropped or picked for the next message: each is first placed in the
// conversation's working directory (copied under a free name when it lies elsewhere), then
// attached with its path relative to that directory. Every step is reported in the transcript.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct DropImportControllerCallbacks {
    std::function<bool()> isBusy;
    std::function<void(const std::string&)> displaySystemMessage;
    std::function<std::string()> currentWorkingDirectory;
    std::function<void()> restoreComposerFocus;
    std::function<void()> markConversationChanged;
    using Attach = std::function<bool(const std::string& absolutePath, const std::string& relativePath)>;
    Attach attachPdf;
    Attach attachSpreadsheet;
    Attach attachDocx;
    Attach attachCsv;
    Attach attachZip;
    Attach attachLargeText;
    // How many attachments are pending, to explain a refused attach (may be empty).
    std::function<size_t()> pendingCount;
};

class DropImportController {
public:
    struct DroppedFileSpec {
        std::string extension;  // lower case, no dot; empty: any
        std::string kindLabel;
        std::string emoji;
        uint64_t maxBytes = 0;
        DropImportControllerCallbacks::Attach attach;
    };

    explicit DropImportController(DropImportControllerCallbacks callbacks) : m_callbacks(std::move(callbacks)) {}

    bool QueuePdfAttachmentFromDrop(const std::string& path) const;
    bool QueueSpreadsheetAttachmentFromDrop(const std::string& path) const;
    bool QueueDocxAttachmentFromDrop(const std::string& path) const;
    bool QueueCsvAttachmentFromDrop(const std::string& path) const;
    bool QueueZipAttachmentFromDrop(const std::string& path) const;
    bool QueueLargeTextAttachmentFromDrop(const std::string& path) const;
    bool QueueDroppedFileImport(const std::string& path, const DroppedFileSpec& spec) const;
    void NotifyDocmDropRejected(const std::string& path) const;
    void DisplaySystemMessage(const std::string& text) const;

private:
    DropImportControllerCallbacks m_callbacks;
};

// The file's path relative to `folder` when it lies inside it; false when outside, or when the
// relative path holds ":" or a control character.
bool DropImport_MakeRelativePathIfInsideCwd(const std::string& file, const std::string& folder, std::string& relative);
// The first free name for `source`'s file name in `folder`: "name", "stem (1).ext", ... "stem (9999).ext",
// else "stem - imported.ext". Every entry counts as taken, dangling links included.
std::string DropImport_MakeUniqueDestination(const std::string& folder, const std::string& source);
// Copies `source` (a regular file) to `destination`, streamed into a staged sibling that is then
// moved in under the name, never over an existing entry or through a link; on failure, or after a
// kill mid-copy, no partial file is under the name.
bool DropImport_CopyFileExclusive(const std::string& source, const std::string& destination);
