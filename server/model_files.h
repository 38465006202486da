// Tests on model file names and folders shared by the model scan, the projector matching and
// the server command line. Paths and names are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace Poco {
class Logger;
}

namespace model_files {

// The name (lower-cased) contains "mmproj" / "draft".
bool IsMmprojFilename(const std::string& name);
bool IsDraftFilename(const std::string& name);

// The folder part of a model path without a trailing separator; empty for a bare file name.
std::string ModelFolderForGgufPath(const std::string& path);

// A direct sub-folder of the models folder (not the models folder itself).
bool IsBundledModelFolder(const std::string& folder);
// The same, against a models folder the caller already looked up (for loops over many files).
bool IsBundledModelFolder(const std::string& folder, const std::string& models);

// Names of the files of `folder` matching `pattern` (case-sensitive wildcard, hidden files
// never listed), in listing order; empty when the folder cannot be listed.
std::vector<std::string> ListFiles(const std::string& folder, const char* pattern);

// folder + "/" + name.
std::string JoinBundleFileUtf8(const std::string& folder, const std::string& name);

// The canonical path of `path` (symbolic links resolved), or `path` unchanged when it cannot
// be resolved.
std::string RealPathOf(const std::string& path);

// The projector of a bundled model folder: its single "*mmproj*.gguf" file, or empty when it
// has none or several (each case logged when `logger` is given).
std::string ResolveBundleMmproj(const std::string& folder, Poco::Logger* logger);

// The distinct lower-cased tokens of a file name (extension dropped) that say which model it
// belongs to: split at '-', '.' and '_', noise such as quantisation and precision removed.
std::vector<std::string> TokeniseFilename(const std::string& name);

}  // namespace model_files
