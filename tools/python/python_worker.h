// One one-shot Python job on its worker thread: prepares the helper, script or pip command, runs
// the interpreter once and fills the PythonRunResult the runner hands to the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/secrets_store.h"
#include "tools/python/python_run_result.h"
#include "tools/python/script_resolvers.h"

// The fields a job carries, copied in by the runner before the thread starts.
struct PythonJob {
    std::string kind;
    std::string input;
    std::string cwd;
    uint64_t timeout_ms = 15000;
    std::string project_root;
    // python_run_script: the digest of the script as its approval card showed it; empty when no
    // card read it (a trusted chat).
    std::string approved_sha256;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    // Cleared when the job ends, however it ends.
    std::shared_ptr<std::atomic<bool>> busy_flag;
    std::vector<SecretsStore::EnvInjection> env_snapshot;
    // Every variable a stored key may live in (injected names and the variables that references
    // name); each is removed from the child's environment unless the run selected it.
    std::vector<std::string> stored_key_variables;
    std::shared_ptr<const PythonScriptResolvers> resolvers;
    // Filled during the job.
    std::vector<std::pair<std::string, std::string>> selected_env;
    std::string owning_doc_path;
};

class PythonWorkerThread {
public:
    explicit PythonWorkerThread(PythonJob job);

    // The whole job and its outcome.
    PythonRunResult Run();
    // Fills `result` (kind, tool name and command preset, exit code -1).
    void RunOne(PythonRunResult& result);

    void SelectDeclaredConnections(const std::string& script_path, PythonRunResult& result);
    void AppendWithheldConnectionHint(const std::string& script_path, PythonRunResult& result);
    static std::string ReadTextCapped(const std::string& path, size_t cap);

    const PythonJob& Job() const { return job_; }

private:
    const PythonScriptResolvers& Resolvers() const;

    PythonJob job_;
};

// The helper kinds and the Word, PDF, ... lane folder of a working folder.
bool IsBuiltInPythonHelperKind(const std::string& kind);
std::string DocumentsDirForCwd(const std::string& cwd);
std::string SpreadsheetsDirForCwd(const std::string& cwd);
std::string PdfsDirForCwd(const std::string& cwd);
std::string FilledFormsDirForCwd(const std::string& cwd);
std::string WordDirForCwd(const std::string& cwd);
std::string ExtractedDirForCwd(const std::string& cwd);
// Writes a large helper argument to a new file in the helpers folder's "Args".
bool WriteUtf8ArgTempFile(const std::string& stem, const std::string& text, std::string& path, std::string& error);
// The tokens as the command echo shows them (each at most 80 bytes, all at most 240).
std::string PythonArgumentPreview(const std::vector<std::string>& tokens);
