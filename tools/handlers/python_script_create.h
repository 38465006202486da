// Saving the model's Python code as a new, reviewable script: written under a staged name while
// it is checked for syntax, then moved to its final name by an exclusive rename, so a half-written or
// broken script never appears and two creations never overwrite each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tool_handlers {

struct PythonCreateScriptResult {
    std::vector<std::string> chips;
    std::string output;
    // Empty on success.
    std::string error;
    // Full path of the created script; empty when nothing was created.
    std::string path;
    // The name the script was saved under (after collision renaming).
    std::string final_name;
    uint64_t size = 0;
    int32_t line_count = 0;
    // SHA-256 (hex) of the bytes written, so an approval can be bound to exactly this content.
    std::string sha256;
};

// (the script's content, the path its messages name, error message out) -> false only for a
// definite syntax error. Runs on a thread of its own while the staged file is written.
using PythonSyntaxCheck =
    std::function<bool(const std::string& source, const std::string& path, std::string& message)>;

// The check the tool uses: the real python3 compiles the content; only a definite syntax error fails.
bool DefaultPythonSyntaxCheck(const std::string& source, const std::string& path, std::string& message);

inline constexpr uint64_t kPythonScriptLimit = 524288;

// `args`: line 1 the file name, the rest the code. Without a project the script goes into the
// conversation's Scripts folder, with one into the project's Workflows folder. Never throws.
PythonCreateScriptResult CreatePythonScriptArtifact(const std::string& args, const std::string& cwd,
                                                    const std::string& project_root);
// The same with the syntax check handed in (the default runs python3).
PythonCreateScriptResult CreatePythonScriptArtifact(const std::string& args, const std::string& cwd,
                                                    const std::string& project_root, const PythonSyntaxCheck& check);

}  // namespace tool_handlers
