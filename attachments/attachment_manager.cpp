// Pending attachments: the attach operations with their limits, removal, the records stored with
// the message, and the file-type and MIME tables.
#include "attachments/attachment_manager.h"

#include <Poco/Logger.h>

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/path_text.h"
#include "app/base/text_convert.h"
#include "conversation/image_data_uri.h"
#include "tools/memory/var_store.h"

namespace {

// The largest 64-bit value, used as the failure result of FileSizeOf; an empty file, by contrast,
// has the valid size 0.
constexpr uint64_t kInvalidSize = ~uint64_t{0};

bool IsRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes, while folders, pipes,
    // devices and missing paths fail.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t FileSizeOf(const std::string& path)
{
    struct stat st {};
    // Repeats the regular-file test because the path may have changed since the caller's
    // IsRegularFile.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kInvalidSize;
    return static_cast<uint64_t>(st.st_size);
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    // The shared reader reports success as 0; it is turned into a bool here.
    return vt::ReadWholeFile(path, out) == 0;
}

// The lower-cased extension of a path's file name; ".env" has none.
std::string LowerExtension(const std::string& path)
{
    const std::string name = vt_path::FileName(path, vt_path::kNativeSeparator);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return vt_ascii::Lower(std::string_view(name).substr(dot + 1));
}

// Compares exactly, so the value must already be in lower case, as LowerExtension delivers it. An
// empty value matches only an empty list entry.
template <size_t N>
bool OneOf(const std::string& value, const std::array<std::string_view, N>& list)
{
    for (std::string_view item : list) {
        if (value == item)
            return true;
    }
    return false;
}

// The attach methods build their log line before the record joins the list, so they pass the
// current size plus one.
std::string Pending(size_t count)
{
    return " [" + std::to_string(count) + " pending]";
}

// The standard Base64 alphabet and its padding only: a pending image's data goes into request
// bodies as it stands, inside a JSON string.
bool IsBase64Text(const std::string& text)
{
    // The flag is gathered over the whole text without leaving the loop early. Empty text would
    // pass; AttachImageFromBase64 rejects it beforehand.
    bool other = false;
    for (const char c : text)
        other |= !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '/' || c == '=');
    return !other;
}

}  // namespace

AttachmentType AttachmentTypeForKind(int32_t kind)
{
    // Indexed by the attachment kind, whose numbering differs from AttachmentType: inline text and
    // referenced text are separate kinds but share Text, so kind 4 is Spreadsheet with the stored
    // value 3. Unknown kinds count as Text.
    static constexpr std::array<AttachmentType, 8> kTypes = {Image, Text, Text, Pdf, Spreadsheet, Docx, Csv, Zip};
    return kind >= 0 && kind < 8 ? kTypes[static_cast<size_t>(kind)] : Text;
}

void AttachmentManager::LogInfo(const std::string& line) const
{
    // The logger is optional; without one the attach operations work the same, silently.
    if (m_logger)
        m_logger->information(line);
}

void AttachmentManager::LogError(const std::string& line) const
{
    if (m_logger)
        m_logger->error(line);
}

// The one place where records enter the list. It checks nothing, so each attach method must have
// tested the limits first. The listener runs last and therefore already finds the new record. The
// constant true lets callers return the call directly.
bool AttachmentManager::Append(PendingAttachment record, const std::string& logLine)
{
    m_attachments.push_back(std::move(record));
    LogInfo(logLine);
    NotifyChanged();
    return true;
}

std::string AttachmentManager::DecodeTextBytes(std::string bytes, bool* utf16)
{
    // Set before any return, so the caller has a defined answer even for text shorter than two
    // bytes.
    if (utf16)
        *utf16 = false;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        // FF FE marks little-endian and FE FF big-endian UTF-16. The bytes FF FE 41 00 lose the
        // mark and decode as "A".
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            if (utf16)
                *utf16 = true;
            std::string text;
            // Strictly: bytes that are not whole UTF-16 are attached as they are.
            if (vt_utf::Utf16ToUtf8Strict(std::string_view(bytes).substr(2), b0 == 0xFF, text) && !text.empty())
                return text;
            // Reached when the rest is not whole UTF-16 or decodes to nothing; the bytes then keep
            // their mark.
            return bytes;
        }
    }
    // A UTF-8 mark is dropped so that it does not become an invisible first character of the text.
    // Text without a mark is returned unchanged, whatever its encoding.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    return bytes;
}

bool AttachmentManager::AttachImageFromFile(const std::string& path)
{
    // The count is tested before the file system is touched, so a full list costs no file access.
    if (m_attachments.size() >= kMaxAttachments || !IsRegularFile(path))
        return false;
    const uint64_t size = FileSizeOf(path);
    // Tested before reading, so an oversized image is not loaded into memory.
    if (size == kInvalidSize || size > kMaxImageFileBytes)
        return false;
    std::string base64 = FileToBase64(path);
    // FileToBase64 gives an empty string both for a failed read and for an empty file, so neither
    // becomes an attachment.
    if (base64.empty())
        return false;
    // The size is that of the file, while the data is its Base64 text, about a third longer.
    PendingAttachment record{kAttachImage, std::move(base64), vt_path::FileName(path, vt_path::kNativeSeparator), size, {}};
    // Must be built before the call below moves the record away.
    const std::string line = "Image attached: " + record.name + " (" + std::to_string(record.data.size()) +
                             " bytes base64)" + Pending(m_attachments.size() + 1);
    return Append(std::move(record), line);
}

bool AttachmentManager::AttachImageFromBase64(const std::string& base64, const std::string& name)
{
    // The limit counts Base64 characters, not image bytes. The cheap tests come first, so the scan
    // over the characters only runs on text of acceptable length.
    if (m_attachments.size() >= kMaxAttachments || base64.empty() || base64.size() > kMaxImageBase64Chars ||
        !IsBase64Text(base64))
        return false;
    const std::string line = "Image attached (clipboard): " + name + " (" + std::to_string(base64.size()) +
                             " bytes base64)" + Pending(m_attachments.size() + 1);
    // No file stands behind this image, so its size is recorded as 0, which the chip shows as no
    // size.
    return Append(PendingAttachment{kAttachImage, base64, name, 0, {}}, line);
}

bool AttachmentManager::AttachTextFile(const std::string& path)
{
    if (m_attachments.size() >= kMaxAttachments || !IsRegularFile(path))
        return false;
    const uint64_t size = FileSizeOf(path);
    std::string bytes;
    // Evaluated left to right: the file is only read once its size is known to be within the
    // limit.
    if (size == kInvalidSize || size > kMaxTextFileBytes || !ReadWholeFile(path, bytes))
        return false;
    std::string text = DecodeTextBytes(std::move(bytes), nullptr);
    // The size stays that of the file on disk, while the data is the decoded text; for UTF-16
    // input or a removed mark the two differ.
    PendingAttachment record{kAttachTextFile, std::move(text), vt_path::FileName(path, vt_path::kNativeSeparator), size, {}};
    const std::string line = "Text file attached: " + record.name + " (" + std::to_string(record.data.size()) +
                             " bytes)" + Pending(m_attachments.size() + 1);
    return Append(std::move(record), line);
}

bool AttachmentManager::AttachPastedText(const std::string& text, const std::string& savedPath)
{
    if (m_attachments.size() >= kMaxAttachments || text.empty() || text.size() > kMaxLargeTextBytes)
        return false;
    // The saved copy must be an absolute path to a regular file of exactly the text's length, so a
    // missing or half-written copy is refused. Only the length is compared, not the content. The
    // empty test has to precede the access to the first character.
    if (savedPath.empty() || savedPath[0] != '/' || !IsRegularFile(savedPath) || FileSizeOf(savedPath) != text.size())
        return false;
    // The only attach method that fills the last field; the others leave it empty. The text is
    // stored as given, without DecodeTextBytes.
    PendingAttachment record{kAttachTextFile, text, vt_path::FileName(savedPath, vt_path::kNativeSeparator), text.size(), savedPath};
    const std::string line = "Pasted text attached: " + record.name + " (" + std::to_string(text.size()) + " bytes)";
    return Append(std::move(record), line);
}

// For text too large to send inline: the file is read and decoded, but the record holds only the
// card built from it, not the text itself.
bool AttachmentManager::AttachTextFileRef(const std::string& path, const std::string& toolArg)
{
    if (m_attachments.size() >= kMaxAttachments || !IsRegularFile(path))
        return false;
    const uint64_t size = FileSizeOf(path);
    std::string bytes;
    if (size == kInvalidSize || size > kMaxLargeTextBytes || !ReadWholeFile(path, bytes))
        return false;
    bool utf16 = false;
    const std::string text = DecodeTextBytes(std::move(bytes), &utf16);
    const std::string name = vt_path::FileName(path, vt_path::kNativeSeparator);
    // The name under which the card presents the text; without a tool argument the bare file name
    // serves.
    const std::string cardPath = toolArg.empty() ? name : toolArg;
    const varstore::DemotionConfig config{12288, 14, 8, 2560, 24, 2048};
    PendingAttachment record{kAttachTextFileRef, varstore::BuildHandleCard(cardPath, text, name, config, false, utf16),
                             name, size, {}};
    const std::string line =
        "Large text attached as variable: " + name + " -> " + cardPath + Pending(m_attachments.size() + 1);
    return Append(std::move(record), line);
}

// Shared by the five document kinds. The content is not read: the record's data is the argument a
// tool will later be given for the file, or the file name when the caller has none.
bool AttachmentManager::AttachDocument(AttachmentKind kind, const std::string& path, const std::string& toolArg)
{
    if (m_attachments.size() >= kMaxAttachments || !IsRegularFile(path))
        return false;
    // The extension is checked here again, so a caller that picks the wrong method for a file gets
    // false, not a record of the wrong kind.
    const std::string ext = LowerExtension(path);
    const char* label = "";
    bool accepted = false;
    switch (kind) {
    case kAttachPdfFile:
        accepted = ext == "pdf";
        label = "PDF attached: ";
        break;
    case kAttachSpreadsheetFile:
        accepted = ext == "xlsx";
        label = "Spreadsheet attached: ";
        break;
    case kAttachDocxFile:
        // docm passes here although RouteAttachmentPath never routes one to kDocx; refusing it is
        // left to the intake.
        accepted = ext == "docx" || ext == "docm";
        label = "DOCX attached: ";
        break;
    case kAttachCsvFile:
        accepted = ext == "csv";
        label = "CSV attached: ";
        break;
    case kAttachZipFile:
        accepted = ext == "zip";
        label = "ZIP attached: ";
        break;
    default:
        // Image and text kinds have their own methods; here they stay unaccepted.
        break;
    }
    if (!accepted)
        return false;
    // Indexed by kind. The first three entries belong to the kinds refused above and only keep the
    // positions right; a new document kind needs an entry here as well as a case in the switch.
    static constexpr std::array<const char*, 8> kTools = {"", "", "", " -> pdf_extract_text arg: ",
                                                          " -> xlsx tool arg: ", " -> docx tool arg: ",
                                                          " -> csv tool arg: ", " -> zip tool arg: "};
    const uint64_t size = FileSizeOf(path);
    const std::string name = vt_path::FileName(path, vt_path::kNativeSeparator);
    // If the file vanished after the first check, the size becomes 0, so the failure value is not
    // shown as a huge size.
    PendingAttachment record{kind, toolArg.empty() ? name : toolArg, name, size == kInvalidSize ? 0 : size, {}};
    const std::string line =
        label + name + kTools[static_cast<size_t>(kind)] + record.data + Pending(m_attachments.size() + 1);
    return Append(std::move(record), line);
}

// This and the next four methods only fix the kind, and with it the accepted extension; limits,
// record and log line come from AttachDocument.
bool AttachmentManager::AttachPdfFile(const std::string& path, const std::string& toolArg)
{
    return AttachDocument(kAttachPdfFile, path, toolArg);
}

bool AttachmentManager::AttachSpreadsheetFile(const std::string& path, const std::string& toolArg)
{
    return AttachDocument(kAttachSpreadsheetFile, path, toolArg);
}

bool AttachmentManager::AttachDocxFile(const std::string& path, const std::string& toolArg)
{
    return AttachDocument(kAttachDocxFile, path, toolArg);
}

bool AttachmentManager::AttachCsvFile(const std::string& path, const std::string& toolArg)
{
    return AttachDocument(kAttachCsvFile, path, toolArg);
}

bool AttachmentManager::AttachZipFile(const std::string& path, const std::string& toolArg)
{
    return AttachDocument(kAttachZipFile, path, toolArg);
}

void AttachmentManager::RemoveAt(size_t index)
{
    // An index that is no longer valid is ignored without a log line or a notification.
    if (index >= m_attachments.size())
        return;
    // Copied, because the erase destroys the record and the log line still needs its name.
    const std::string name = m_attachments[index].name;
    // Later records move down by one, so indexes taken before this call no longer fit.
    m_attachments.erase(m_attachments.begin() + static_cast<std::ptrdiff_t>(index));
    LogInfo("Attachment removed: " + name + " [" + std::to_string(m_attachments.size()) + " remaining]");
    NotifyChanged();
}

void AttachmentManager::Clear()
{
    // Clearing an empty list does not notify, so the listener hears of real changes only.
    if (m_attachments.empty())
        return;
    // Logged before the clear, while the count is still known.
    LogInfo("All attachments cleared (" + std::to_string(m_attachments.size()) + " removed)");
    m_attachments.clear();
    NotifyChanged();
}

bool AttachmentManager::HasKind(AttachmentKind kind) const
{
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind == kind)
            return true;
    }
    return false;
}

// In the order of attaching, as in GetAttachmentInfo, so entries of both lists correspond by
// index.
std::vector<std::string> AttachmentManager::GetFileNames() const
{
    std::vector<std::string> names;
    names.reserve(m_attachments.size());
    for (const PendingAttachment& a : m_attachments)
        names.push_back(a.name);
    return names;
}

std::vector<AttachmentInfo> AttachmentManager::GetAttachmentInfo() const
{
    std::vector<AttachmentInfo> infos;
    infos.reserve(m_attachments.size());
    for (const PendingAttachment& a : m_attachments)
        infos.push_back(AttachmentInfo{AttachmentTypeForKind(a.kind), a.name, GuessMimeType(a.name), a.size, {}});
    return infos;
}

void AttachmentManager::NotifyChanged()
{
    // The callback is optional and runs within the changing call, after the list has reached its
    // new state.
    if (m_onChanged)
        m_onChanged();
}

std::string AttachmentManager::FileToBase64(const std::string& path)
{
    std::string bytes;
    // An empty file is treated like a failed read, so callers need to test only for an empty
    // result.
    if (!ReadWholeFile(path, bytes) || bytes.empty())
        return std::string();
    return Base64NoWrap(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string AttachmentManager::GuessMimeType(const std::string& name)
{
    std::string lower = vt_ascii::Lower(name);
    // Both separators are cut off whatever the platform, so full paths work as well as bare names.
    const size_t sep = lower.find_last_of("/\\");
    if (sep != std::string::npos)
        lower.erase(0, sep + 1);
    // These have to be caught before the table: "dockerfile" has no dot, and "env" and "gitignore"
    // are not listed as extensions.
    if (lower == ".env" || lower == ".gitignore" || lower == "dockerfile")
        return "text/plain";
    const size_t dot = lower.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    // A leading dot counts here, unlike in LowerExtension: a file named just ".pdf" is
    // application/pdf. A name ending in a dot leaves an empty extension, which no row matches.
    const std::string ext = lower.substr(dot + 1);
    struct Row {
        std::string_view ext;
        const char* mime;
    };
    static constexpr Row kTable[] = {
        {"pdf", "application/pdf"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"bmp", "image/bmp"}, {"webp", "image/webp"}, {"txt", "text/plain"}, {"log", "text/plain"},
        {"md", "text/markdown"}, {"json", "application/json"}, {"html", "text/html"}, {"xml", "text/xml"},
        {"css", "text/css"}, {"csv", "text/csv"}, {"yaml", "text/yaml"}, {"yml", "text/yaml"},
        {"toml", "text/plain"}, {"ini", "text/plain"}, {"cfg", "text/plain"}, {"sh", "text/plain"},
        {"bat", "text/plain"}, {"cpp", "text/x-c++src"}, {"h", "text/x-c++src"}, {"hpp", "text/x-c++src"},
        {"cc", "text/x-c++src"}, {"cxx", "text/x-c++src"}, {"hh", "text/x-c++src"}, {"hxx", "text/x-c++src"},
        {"c", "text/x-csrc"}, {"ps1", "text/plain"}, {"psm1", "text/plain"}, {"py", "text/x-python"},
        {"js", "text/javascript"}, {"jsx", "text/javascript"}, {"ts", "text/typescript"},
        {"tsx", "text/typescript"}, {"rs", "text/x-rust"}, {"go", "text/x-go"}, {"java", "text/x-java-source"},
        {"kt", "text/x-kotlin"}, {"swift", "text/x-swift"}, {"rb", "text/x-ruby"},
        {"php", "application/x-httpd-php"}, {"sql", "application/sql"},
    };
    // Each extension has one row, so the order of the table does not affect the result.
    for (const Row& row : kTable) {
        if (row.ext == ext)
            return row.mime;
    }
    return "application/octet-stream";
}

bool AttachmentManager::IsImageFile(const std::string& path)
{
    // The same six extensions have an image type in GuessMimeType; one added here without a row
    // there would be recorded as application/octet-stream.
    static constexpr std::array<std::string_view, 6> kList = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
    return OneOf(LowerExtension(path), kList);
}

bool AttachmentManager::IsSpreadsheetFile(const std::string& path)
{
    // Only the extension decides, not the content; the older "xls" is not accepted, matching
    // AttachDocument.
    return LowerExtension(path) == "xlsx";
}

bool AttachmentManager::IsCsvFile(const std::string& path)
{
    return LowerExtension(path) == "csv";
}

bool AttachmentManager::IsZipFile(const std::string& path)
{
    return LowerExtension(path) == "zip";
}

bool AttachmentManager::IsTextFile(const std::string& path)
{
    // The array size must equal the number of names: a spare element would be an empty string_view
    // and match every file without an extension. The entry "dockerfile" covers names such as
    // "app.dockerfile".
    static constexpr std::array<std::string_view, 38> kList = {
        "txt", "md",   "json", "cpp", "h",    "hpp",  "c",    "cc",   "cxx",  "hh",    "hxx", "ps1", "psm1",
        "py",  "js",   "ts",   "css", "html", "xml",  "yaml", "yml",  "toml", "log",   "ini", "cfg", "sh",
        "bat", "tsx",  "jsx",  "rs",  "go",   "java", "kt",   "swift", "rb",  "php",   "sql", "dockerfile"};
    if (OneOf(LowerExtension(path), kList))
        return true;
    // Names without a usable extension are compared whole, in lower case, so "Dockerfile" matches.
    // GuessMimeType lists the same three names.
    const std::string name = vt_ascii::Lower(vt_path::FileName(path, vt_path::kNativeSeparator));
    return name == ".env" || name == ".gitignore" || name == "dockerfile";
}
