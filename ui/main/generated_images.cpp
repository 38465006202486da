// Data URI parsing, the extension allowlist, free-name search and the image writes.
#include "ui/main/generated_images.h"

#include <cerrno>
#include <optional>

#include "app/base/ascii_case.h"
#include "app/base/base64url.h"
#include "app/base/local_time.h"
#include "conversation/tool_staged_write.h"

namespace generated_images {

namespace {

// Turns the image strings of a reply into files and user messages. StoreImages reports remote
// links, splits a data URI at its first comma, takes the extension from the header and the bytes
// from the rest, then hands both to the staged writer. The writer calls back for each candidate
// name, so numbering stays here while the search for a free name happens there. Failures become
// messages and do not stop the loop.
constexpr int kMaxNameTries = 1000;

// Standard Base64 (line breaks and spaces skipped); empty when the text does not decode.
std::vector<unsigned char> DecodeBase64(std::string_view text)
{
    // Declared outside the block because text may point into it until decoding ends.
    std::string compact;
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) {
        compact.reserve(text.size());
        for (const char c : text)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                compact += c;
        text = compact;
    }
    std::optional<std::vector<unsigned char>> bytes = vt_chatgpt::Base64DecodeAnyAlphabet(text);
    // Failed decoding and empty data both come back as an empty vector, which StoreImages reports
    // as undecodable.
    return bytes ? std::move(*bytes) : std::vector<unsigned char>();
}

}  // namespace

std::string ExtensionForHeader(std::string_view header)
{
    if (header.substr(0, 6) != "image/")
        return "png";
    std::string_view subtype = header.substr(6);
    // Parameters after the first semicolon are cut off; without one the whole subtype stays.
    // "image/JPEG;base64" gives "JPEG" and so "jpg", while "image/svg+xml;base64" is not on the
    // list and becomes "png".
    subtype = subtype.substr(0, subtype.find(';'));
    const std::string lower = vt_ascii::Lower(subtype);
    if (lower == "jpeg" || lower == "jpg")
        return "jpg";
    for (const char* allowed : {"png", "gif", "webp", "bmp", "tiff", "avif", "heic"})
        if (lower == allowed)
            return lower;
    return "png";
}

std::string TimeStamp(std::time_t when)
{
    return VtLocalTimeText(when, "%Y%m%d_%H%M%S");
}

std::string FileName(const std::string& stamp, int64_t number, const std::string& extension)
{
    return "generated_" + stamp + "_" + std::to_string(number) + "." + extension;
}

StoreResult StoreImages(const std::vector<std::string>& images, const std::string& folder,
                        const std::string& relative_folder, const std::string& stamp)
{
    StoreResult result;
    for (size_t index = 0; index < images.size(); ++index) {
        const std::string& image = images[index];
        if (image.rfind("data:", 0) != 0) {
            result.messages.push_back("generated image (remote URL): " + image);
            continue;
        }
        const size_t comma = image.find(',');
        if (comma == std::string::npos)
            continue;
        // Skips the five characters of "data:". In "data:image/png;base64,AAAA" the comma is at
        // 21, so the header is the 16 characters "image/png;base64".
        const std::string_view header = std::string_view(image).substr(5, comma - 5);
        if (header.find("base64") == std::string_view::npos)
            continue;
        const std::string extension = ExtensionForHeader(header);
        const std::vector<unsigned char> bytes = DecodeBase64(std::string_view(image).substr(comma + 1));
        if (bytes.empty()) {
            result.messages.push_back("generated image could not be decoded; skipped.");
            continue;
        }
        // Counts skipped entries too: the third entry starts at 3 even if the first two were
        // links.
        const int64_t first = static_cast<int64_t>(index) + 1;
        // Written whole, then moved in under the first free name, never over a file (one taken
        // meanwhile is passed over): a full disk or a kill mid-write leaves no cut image.
        const tool_staged_write::PlacedFile placed = tool_staged_write::WriteUnderFreeName(
            folder, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kMaxNameTries,
            [&](int n) { return FileName(stamp, first + n, extension); }, 0666);
        if (!placed.path.empty()) {
            result.absolute.push_back(placed.path);
            // The name is read back from the placed path because its number may have moved past
            // first. Both lists grow together, so equal indexes mean the same file.
            result.relative.push_back(relative_folder + "/" + placed.path.substr(placed.path.rfind('/') + 1));
        } else if (placed.written && placed.error == EEXIST) {
            // The data itself was written here; what ran out was free names.
            result.messages.push_back("generated image skipped: no free filename in " + folder);
        } else {
            result.messages.push_back("generated image could not be written: " + folder + "/" +
                                      FileName(stamp, first, extension));
        }
    }
    return result;
}

}  // namespace generated_images
