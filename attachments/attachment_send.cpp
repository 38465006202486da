// Send time: text-like attachments become blocks in front of the typed message, images become
// files in the chat folder and the pending images the request body carries.
#include <Poco/Logger.h>

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/base64url.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "attachments/attachment_manager.h"
#include "conversation/chat_request.h"
#include "conversation/tool_staged_write.h"
#include "tools/memory/var_store.h"

namespace {

// Pasted and dropped images stay private to the user, as they always were.
constexpr unsigned kImageFileMode = 0600;

// Follows symbolic links, since stat looks at the target: a link to a regular file passes, while a
// folder, a missing file or an empty path does not.
bool IsRegularFileToSend(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns a backtick fence one longer than the longest run of backticks in the text, and at least
// three, so that no line of the text can close the block early. Text with no backticks gets three,
// and text holding a run of four gets five.
std::string Fence(const std::string& text)
{
    size_t longest = 0;
    size_t run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<size_t>(3, longest + 1), '`');
}

// ASCII only and independent of locale. Bytes of multi-byte UTF-8 characters count as non-word, so
// an accented letter next to a phrase acts as a word boundary.
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Looks for each phrase in a lowercased copy of the text and accepts a hit only when no word
// character touches either end. One hit is enough. Phrases of several words match only with single
// spaces between them.
bool AttachmentManager::LooksLikeFormFill(const std::string& text)
{
    static constexpr std::string_view kPhrases[] = {"fill",          "filled",       "fill in",
                                                    "complete this form", "complete the form", "populate",
                                                    "put this into the pdf", "put it into the pdf", "pdf form",
                                                    "form template"};
    const std::string lower = vt_ascii::Lower(text);
    for (std::string_view phrase : kPhrases) {
        // Moves on by one character after a rejected hit, so a match inside a longer word does not
        // end the search. In "refill, then fill it" the first hit is refused because of the "e"
        // before it, and the second is accepted.
        for (size_t at = lower.find(phrase); at != std::string::npos; at = lower.find(phrase, at + 1)) {
            const bool before = at > 0 && IsWordChar(lower[at - 1]);
            const size_t after = at + phrase.size();
            // The end of the text counts as a boundary. "fill" and "pre-fill" match; "filling" and
            // "fill_in" do not, because a letter or an underscore follows.
            if (!before && !(after < lower.size() && IsWordChar(lower[after])))
                return true;
        }
    }
    return false;
}

// Like the other Bake methods, it puts its blocks in front of the message it is given and returns
// the message unchanged when there is nothing of its kind. When the calls are chained, the blocks
// of the last call therefore come first.
std::string AttachmentManager::BakeTextFilesIntoMessage(const std::string& message, bool agentMode) const
{
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind != kAttachTextFile)
            continue;
        // The card points at the saved file, so that file must still exist at send time. If it has
        // gone since the text was attached, or outside agent mode, the whole text goes inline
        // instead and nothing is lost.
        if (agentMode && !a.path.empty() && IsRegularFileToSend(a.path)) {
            const varstore::DemotionConfig config{12288, 14, 8, 2560, 24, 2048};
            blocks += "[Attached large text file: " + a.name + "]\n" +
                      varstore::BuildHandleCard(a.path, a.data, a.name, config, false, false) + "\n\n";
        } else {
            // The fence is computed for each text, because its length depends on the backticks in
            // that text.
            const std::string fence = Fence(a.data);
            blocks += "[File: " + a.name + "]\n" + fence + "\n" + a.data + "\n" + fence + "\n\n";
        }
    }
    return blocks + message;
}

// Here the record's data is already the finished handle card, so it is copied as it is, whatever
// the mode. No file is opened at this point.
std::string AttachmentManager::BakeTextFileRefsIntoMessage(const std::string& message) const
{
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind == kAttachTextFileRef)
            blocks += "[Attached large text file: " + a.name + "]\n" + a.data + "\n\n";
    }
    return blocks + message;
}

// Only the tool argument and instructions go into the message, never the PDF's text. The mode and
// the form-fill test together choose one of four instructions, and the same choice applies to
// every PDF in the message.
std::string AttachmentManager::BakePdfFilesIntoMessage(const std::string& message, bool agentMode) const
{
    // Skips the phrase search when no PDF is pending.
    if (!HasPdfFile())
        return message;
    // Tests the whole message as passed in, so blocks already put in front by an earlier Bake call
    // are searched as well. The order of the calls can therefore change the result.
    const bool formFill = LooksLikeFormFill(message);
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind != kAttachPdfFile)
            continue;
        const std::string& arg = a.data;
        blocks += "[Attached PDF: " + a.name + "]\n";
        blocks += "Safe pdf_extract_text tool argument: " + arg + "\n";
        blocks += "Safe pdf_inspect_form tool argument: " + arg + "\n";
        blocks += "Safe pdf_fill_form first-line argument: " + arg + "\n";
        // The form case must be tested before the plain agent case, which would otherwise take
        // every agent request and send the model to text extraction instead of the form fields.
        if (agentMode && formFill) {
            blocks += "This appears to be a PDF form-fill request. First call pdf_inspect_form with exactly this "
                      "args value: " + arg + "\n";
            // Inspection has to come first because filling needs the exact field names that it
            // returns.
            blocks += "After pdf_inspect_form returns exact field names, prefer calling pdf_fill_form using this PDF "
                      "path on the first line and a JSON field map on the remaining lines. Do not create an "
                      "intermediate .txt draft. Ask the user a concise clarification only if required fields or "
                      "intended values are missing, and do not stop after pdf_extract_text unless the PDF has no "
                      "fillable AcroForm fields.\n";
        } else if (agentMode) {
            blocks += "When the user's request depends on this PDF's text contents, call the pdf_extract_text tool "
                      "with exactly this args value before answering: " + arg + "\n";
            blocks += "Do not claim you have read this PDF until its text has been extracted.\n";
        } else if (formFill) {
            // Without agent mode the model is told to say what it cannot do, so that it does not
            // pretend to have filled the form.
            blocks += "PDF form filling is not available in this non-agent request. Tell the user to turn on Agent "
                      "mode so you can fill the form.\n";
        } else {
            blocks += "PDF text is not embedded in this non-agent request. If the user needs the contents, tell them "
                      "to turn on Agent mode so you can read it.\n";
        }
        blocks += "\n";
    }
    return blocks + message;
}

// The record's data is the argument for the workbook tools and is repeated verbatim, so that the
// model can copy it exactly. No cell data enters the message in either mode.
std::string AttachmentManager::BakeSpreadsheetFilesIntoMessage(const std::string& message, bool agentMode) const
{
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind != kAttachSpreadsheetFile)
            continue;
        blocks += "[Attached spreadsheet: " + a.name + "]\n";
        blocks += "Safe xlsx_inspect/xlsx_report tool argument: " + a.data + "\n";
        // Stands outside the mode test because the workbook is unread in both cases.
        blocks += "Do not claim you have read this workbook until it has been inspected.\n";
        if (agentMode) {
            blocks += "When the user's request depends on this workbook's contents, call the xlsx_inspect tool with "
                      "exactly this args value before answering: " + a.data + "\n";
            blocks += "Only call xlsx_report if the user specifically asks for a Markdown report/artifact; "
                      "xlsx_report requires approval.\n";
        } else {
            blocks += "Workbook data is not embedded in this non-agent request. If the user needs the contents, tell "
                      "them to turn on Agent mode so you can inspect it.\n";
        }
        blocks += "\n";
    }
    return blocks + message;
}

// Works as for spreadsheets, but offers two tools: extraction for questions about the content and
// inspection for the structure alone.
std::string AttachmentManager::BakeDocxFilesIntoMessage(const std::string& message, bool agentMode) const
{
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind != kAttachDocxFile)
            continue;
        blocks += "[Attached Word document: " + a.name + "]\n";
        blocks += "Safe docx_extract_text/docx_inspect tool argument: " + a.data + "\n";
        blocks += "Do not claim you have read this document until it has been extracted or inspected.\n";
        if (agentMode) {
            blocks += "When the user's request depends on this document's contents (summary, what it says, who it's "
                      "about, what action is listed), call the docx_extract_text tool with exactly this args value "
                      "before answering: " + a.data + "\n";
            blocks += "Use docx_inspect instead when the user only needs structure overview (heading list, table "
                      "count, section count); docx_inspect is read-only and does not require approval.\n";
        } else {
            blocks += "Document text is not embedded in this non-agent request. If the user needs the contents, tell "
                      "them to turn on Agent mode so you can read it.\n";
        }
        blocks += "\n";
    }
    return blocks + message;
}

// Adds one block per pending CSV, in attachment order, holding the tool argument and not the rows.
std::string AttachmentManager::BakeCsvFilesIntoMessage(const std::string& message, bool agentMode) const
{
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind != kAttachCsvFile)
            continue;
        blocks += "[Attached CSV: " + a.name + "]\n";
        blocks += "Safe csv_inspect tool argument: " + a.data + "\n";
        blocks += "Do not claim you have read this CSV until it has been inspected.\n";
        // Given in both modes: the file is already in place, and a copy retyped by the model could
        // differ from it or cut it short.
        blocks += "This file already exists in the workspace. Never reconstruct or re-write its contents with the "
                  "write tool.\n";
        if (agentMode) {
            blocks += "When the user's request depends on this CSV's contents, call the csv_inspect tool with exactly "
                      "this args value before answering: " + a.data + "\n";
            blocks += "Use csv_to_xlsx when the user wants this data as an Excel/xlsx file, and csv_report only when "
                      "the user specifically asks for a Markdown report/artifact.\n";
        } else {
            blocks += "CSV data is not embedded in this non-agent request. If the user needs the contents, tell them "
                      "to turn on Agent mode so you can inspect it.\n";
        }
        blocks += "\n";
    }
    return blocks + message;
}

// Describes each archive by name and tool argument only; the archive itself is not opened here.
std::string AttachmentManager::BakeZipFilesIntoMessage(const std::string& message, bool agentMode) const
{
    std::string blocks;
    for (const PendingAttachment& a : m_attachments) {
        if (a.kind != kAttachZipFile)
            continue;
        blocks += "[Attached ZIP archive: " + a.name + "]\n";
        blocks += "Safe zip_inspect tool argument: " + a.data + "\n";
        blocks += "Do not claim you know the archive's contents until it has been inspected.\n";
        blocks += "zip_inspect is read-only: it lists the manifest without decompressing or extracting any entry. "
                  "Heed its safety_flags before suggesting extraction.\n";
        if (agentMode) {
            blocks += "When the user's request depends on what this archive contains, call the zip_inspect tool with "
                      "exactly this args value before answering: " + a.data + "\n";
            // Listing an archive shows only its entry names, so pictures need the full sequence of
            // inspect, extract and view before the model can say anything about them.
            blocks += "If the archive holds images (png/jpg/jpeg/gif/bmp/webp) the user wants looked at, described, "
                      "or analyzed: after zip_inspect, extract it with zip_extract, then call view_image on the "
                      "extracted folder or files so the pictures reach your vision input. Never describe images from "
                      "their filenames alone.\n";
        } else {
            blocks += "Archive contents are not embedded in this non-agent request. If the user needs them, tell them "
                      "to turn on Agent mode so you can inspect it.\n";
        }
        blocks += "\n";
    }
    return blocks + message;
}

// Call it after SaveImagesToDisk when the images are to be saved, since that method fills the
// storage paths read here.
std::vector<PendingImage> AttachmentManager::ImagesToSend(const std::vector<AttachmentInfo>& infos) const
{
    // Records that do not match the attachments one for one tell nothing of what was saved.
    const bool parallel = infos.size() == m_attachments.size();
    std::vector<PendingImage> images;
    for (size_t i = 0; i < m_attachments.size(); ++i) {
        const PendingAttachment& a = m_attachments[i];
        // The index counts all attachments, not just images: with a text first and an image
        // second, the image is checked against infos[1]. The last value is true when the record
        // has a storage path, and also for every image when the records do not match.
        if (a.kind == kAttachImage)
            images.push_back({GuessMimeType(a.name), a.data, !parallel || !infos[i].storagePath.empty()});
    }
    return images;
}

// Saves what it can: a failed image is logged and skipped, its record is left untouched, and the
// rest still get written. The folder is created even when no image is pending, and the result is
// then true.
bool AttachmentManager::SaveImagesToDisk(const std::string& folder, const std::string& relFolder,
                                         size_t messageIndex, std::vector<AttachmentInfo>& infos) const
{
    // Records are filled by attachment index, so a size mismatch stops the work before anything is
    // created on disk.
    if (infos.size() != m_attachments.size()) {
        LogError("SaveImagesToDisk: AttachmentInfo vector is not index-parallel with pending attachments");
        return false;
    }
    struct stat st {};
    // The usual case is one missing folder or one that already exists. Any other error, such as a
    // missing parent, leads to the loop below.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::string partial;
        // Creates the parents from the top down: for "/a/b/c" it tries "/", "/a" and "/a/b", and
        // the call after the loop makes the full path. Errors are ignored here because the stat
        // below decides.
        for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1)) {
            partial = folder.substr(0, at);
            ::mkdir(partial.c_str(), 0777);
        }
        ::mkdir(folder.c_str(), 0777);
    }
    // Also catches a plain file that sits at the folder's path, which the EEXIST test above lets
    // through.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        LogError("Cannot create attachment directory: " + folder);
        return false;
    }
    // Names given out during this call, so that two attachments with the same name get different
    // files.
    std::set<std::string> used;
    bool allWritten = true;
    for (size_t i = 0; i < m_attachments.size(); ++i) {
        const PendingAttachment& a = m_attachments[i];
        if (a.kind != kAttachImage)
            continue;
        const std::string base = std::to_string(messageIndex) + "_" + path_safety::SanitizeFilename(a.name, "image");
        // Splits at the last dot so that a counter can go before the extension: "3_a.tar.gz" gives
        // "3_a.tar" and ".gz". Without a dot the whole name is the stem.
        const size_t dot = base.rfind('.');
        const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);

        // Decoded before any file is created, so bad data leaves nothing behind in the folder.
        const auto bytes = vt_chatgpt::Base64DecodeAnyAlphabet(a.data);
        if (!bytes) {
            LogError("Failed to persist image: invalid base64 data for " + a.name);
            allWritten = false;
            continue;
        }
        // Staged in the folder, then moved in under the first free name: never written through a
        // link planted at the name, never over an existing file. The staged name carries this
        // process's id, so a start after a crash removes it.
        const tool_staged_write::PlacedFile placed = tool_staged_write::WriteUnderFreeName(
            folder, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 99999,
            [&](int n) {
                // The first try is the plain name and later ones count from 2: "3_cat.png", then
                // "3_cat_2.png", then "3_cat_3.png". An empty string stands for a name already
                // used in this call.
                const std::string name = n == 0 ? base : stem + "_" + std::to_string(n + 1) + ext;
                return used.count(name) ? std::string() : name;
            },
            kImageFileMode);
        // An empty path means that no file was placed. The two flags then tell a failed write into
        // a created file from a file that could not be created or placed.
        if (placed.path.empty()) {
            LogError(placed.created && !placed.written ? "Write failed while persisting image: " + folder + "/" + base
                                                       : "Cannot open for writing: " + folder + "/" + base);
            allWritten = false;
            continue;
        }
        // The name is read back from the placed path because it may carry a counter and so differ
        // from the base name.
        const std::string name = placed.path.substr(placed.path.rfind('/') + 1);
        used.insert(name);
        // The record gets the path under relFolder, while the full folder is used only for writing
        // and logging. A non-empty path here is what ImagesToSend takes as the sign of a saved
        // image.
        infos[i].storagePath = vt_path::Join(relFolder, name);
        LogInfo("Image persisted: " + folder + "/" + name + " (" + std::to_string(a.size) + " bytes)");
    }
    return allWritten;
}
