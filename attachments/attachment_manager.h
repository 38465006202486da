// The attachments of a window's next message: at most ten pending records (images as Base64,
// inline texts, large texts as handle cards, documents already in the working directory), the
// file-type tests that choose how a file is attached, and the send-time work that turns the
// records into message text, request image parts and image files in the chat folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversation/records/attachment_info.h"

struct PendingImage;

namespace Poco {
class Logger;
}

enum AttachmentKind : int32_t {
    kAttachImage = 0,
    kAttachTextFile = 1,
    kAttachTextFileRef = 2,
    kAttachPdfFile = 3,
    kAttachSpreadsheetFile = 4,
    kAttachDocxFile = 5,
    kAttachCsvFile = 6,
    kAttachZipFile = 7,
};

struct PendingAttachment {
    AttachmentKind kind = kAttachImage;
    std::string data;  // Base64 image, text, handle card or the document's tool argument
    std::string name;
    uint64_t size = 0;
    std::string path;  // the saved file of a pasted text; empty otherwise
};

AttachmentType AttachmentTypeForKind(int32_t kind);

class AttachmentManager {
public:
    static constexpr size_t kMaxAttachments = 10;
    static constexpr uint64_t kMaxImageFileBytes = 52428800;
    static constexpr uint64_t kMaxImageBase64Chars = 69905084;
    static constexpr uint64_t kMaxTextFileBytes = 102400;
    static constexpr uint64_t kMaxLargeTextBytes = 67108864;

    explicit AttachmentManager(Poco::Logger* logger = nullptr) : m_logger(logger) {}

    // ----- attach: false when refused, and then nothing changed, logged or notified -----
    bool AttachImageFromFile(const std::string& path);
    // Only data in the standard Base64 alphabet is taken.
    bool AttachImageFromBase64(const std::string& base64, const std::string& name);
    bool AttachTextFile(const std::string& path);
    bool AttachPastedText(const std::string& text, const std::string& savedPath);
    bool AttachTextFileRef(const std::string& path, const std::string& toolArg);
    bool AttachPdfFile(const std::string& path, const std::string& toolArg);
    bool AttachSpreadsheetFile(const std::string& path, const std::string& toolArg);
    bool AttachDocxFile(const std::string& path, const std::string& toolArg);
    bool AttachCsvFile(const std::string& path, const std::string& toolArg);
    bool AttachZipFile(const std::string& path, const std::string& toolArg);

    void RemoveAt(size_t index);
    void Clear();

    bool HasKind(AttachmentKind kind) const;
    bool HasImage() const { return HasKind(kAttachImage); }
    bool HasTextFile() const { return HasKind(kAttachTextFile); }
    bool HasTextFileRef() const { return HasKind(kAttachTextFileRef); }
    bool HasPdfFile() const { return HasKind(kAttachPdfFile); }
    bool HasSpreadsheetFile() const { return HasKind(kAttachSpreadsheetFile); }
    bool HasDocxFile() const { return HasKind(kAttachDocxFile); }
    bool HasCsvFile() const { return HasKind(kAttachCsvFile); }
    bool HasZipFile() const { return HasKind(kAttachZipFile); }
    std::vector<std::string> GetFileNames() const;
    std::vector<AttachmentInfo> GetAttachmentInfo() const;
    void NotifyChanged();

    // ----- send time (none changes the list) -----
    std::string BakeTextFilesIntoMessage(const std::string& message, bool agentMode) const;
    std::string BakeTextFileRefsIntoMessage(const std::string& message) const;
    std::string BakePdfFilesIntoMessage(const std::string& message, bool agentMode) const;
    std::string BakeSpreadsheetFilesIntoMessage(const std::string& message, bool agentMode) const;
    std::string BakeDocxFilesIntoMessage(const std::string& message, bool agentMode) const;
    std::string BakeCsvFilesIntoMessage(const std::string& message, bool agentMode) const;
    std::string BakeZipFilesIntoMessage(const std::string& message, bool agentMode) const;
    // The pending images as the request sends them, in order; `infos` (one record per attachment,
    // as sent with the message) tell which were saved in the chat folder.
    std::vector<PendingImage> ImagesToSend(const std::vector<AttachmentInfo>& infos) const;
    // Writes each pending image as "<index>_<name>" into `folder`; fills the records' storage
    // paths; true when every image was written.
    bool SaveImagesToDisk(const std::string& folder, const std::string& relFolder, size_t messageIndex,
                          std::vector<AttachmentInfo>& infos) const;

    // ----- file facts, usable without a manager -----
    static std::string FileToBase64(const std::string& path);
    static std::string GuessMimeType(const std::string& name);
    static bool IsImageFile(const std::string& path);
    static bool IsSpreadsheetFile(const std::string& path);
    static bool IsCsvFile(const std::string& path);
    static bool IsZipFile(const std::string& path);
    static bool IsTextFile(const std::string& path);
    // The decoded text of file bytes (byte-order marks); `utf16` tells whether a UTF-16 mark was seen.
    static std::string DecodeTextBytes(std::string bytes, bool* utf16);
    // True when the text asks to fill in a form (whole-word phrases, case folded).
    static bool LooksLikeFormFill(const std::string& text);

    std::vector<PendingAttachment> m_attachments;
    Poco::Logger* m_logger = nullptr;
    std::function<void()> m_onChanged;

private:
    bool AttachDocument(AttachmentKind kind, const std::string& path, const std::string& toolArg);
    bool Append(PendingAttachment record, const std::string& logLine);
    void LogInfo(const std::string& line) const;
    void LogError(const std::string& line) const;
};
