// Artifact files of the web page tool.
#include "tools/shell_web/web_artifacts.h"
#include "app/base/path_text.h"

#include <exception>
#include <filesystem>
#include <fstream>

namespace vt_web {

// Creates the parent folders, truncates the target and writes the bytes in one call. Stream
// failures and thrown exceptions alike become a false return with a message in error, which is
// left untouched on success.
bool WriteBinaryFile(const std::string& path, std::string_view bytes, std::string& error)
{
    try {
        const std::string parent = vt_path::ParentDir(path);
        if (!parent.empty())
            std::filesystem::create_directories(parent);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "Could not open output file for writing: " + path;
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the check brings out buffered write errors; the destructor's close would
        // drop them.
        out.flush();
        if (!out) {
            error = "Failed while writing output file: " + path;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("Failed to write output file: ") + e.what();
        return false;
    }
}

}  // namespace vt_web
