// The built-in Python scripts of the resources folder (the document helpers and the session
// kernel): read once per process, installed as files in the user's helpers folder before they
// run, plus the unique sibling temporary files and the small path-text functions the runner uses.
#pragma once

#include <cstddef>
#include <string>

namespace vt_pyres {

// The cached bytes of "<resources>/python/<name>.py"; the pointer stays valid for the process.
// False with `error` set when the file is missing (not cached: retried) or empty (cached).
bool Load(const std::string& name, const char** data, size_t* size, std::string& error);

}  // namespace vt_pyres

// Installs `name`.py into the helpers folder (once per process while it stays a regular file),
// replacing what is there atomically. `path` is the installed file.
bool WriteHelperScript(const std::string& name, const char* data, size_t size, std::string& path, std::string& error);

// "<user root>/System/PythonHelpers" (not created).
std::string BuiltInHelperScriptsDir();

// A new 0600 file next to `target` (exclusive, no symbolic link followed); the caller owns `fd`.
bool CreateUniqueSidecarForWrite(const std::string& target, const std::string& suffix, const std::string& purpose,
                                 std::string& temp_path, int& fd, std::string& error);
// A free "<base>.tmp.<pid>.<ms>.<n><suffix>" path next to `target`, or empty.
std::string UniqueSidecarPathNear(const std::string& target, const std::string& suffix);

// The path names a regular file (symbolic links followed).
bool FileExistsRegular(const std::string& path);
