// The window's one-shot Python runner: one job at a time on a background thread, for the
// fourteen document helpers, python_run_script and python_install_package. Each start entry
// point returns false when a job is already running; the outcome goes to the window's answer
// function on the window's thread (vt::RunWorker), and a job that throws or cannot start to its
// failure function.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/python/python_run_result.h"
#include "tools/python/script_resolvers.h"

class SecretsStore;
class wxEvtHandler;

// Every variable a stored key may reach a Python child through (the names keys are injected
// under, and the variables that keys stored as references name).
std::vector<std::string> StoredKeyVariables(const SecretsStore& secrets);

// The caller's time-out when set, else the entry point's default when it has one, else 15 s.
uint64_t ChoosePythonTimeoutMs(uint64_t caller_ms, uint64_t default_ms);

class PythonRunner {
public:
    // Both run on the window's thread: with each job's outcome, or with why a job gave none.
    using Answer = std::function<void(PythonRunResult)>;
    using Failure = std::function<void(const std::string&)>;

    PythonRunner(wxEvtHandler* window, std::weak_ptr<std::atomic<bool>> alive, Answer answer, Failure failure = {});
    ~PythonRunner();
    PythonRunner(const PythonRunner&) = delete;
    PythonRunner& operator=(const PythonRunner&) = delete;

    // The key store whose snapshot python_run_script runs draw on (set once by the window).
    void SetSecretsStore(SecretsStore* secrets) { secrets_ = secrets; }
    // Where workflow and Skill scripts are found; the default finds none.
    void SetScriptResolvers(std::shared_ptr<const PythonScriptResolvers> resolvers) { resolvers_ = std::move(resolvers); }

    bool StartHealth(const std::string& cwd, uint64_t timeout_ms);
    bool StartCsvInspect(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartCsvReport(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartCsvToXlsx(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartXlsxInspect(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartXlsxReport(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartXlsxCreateWorkbook(const std::string& spec, const std::string& cwd, uint64_t timeout_ms);
    bool StartPdfExtractText(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartPdfInspectForm(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    // `text`: the form path, a line feed, then the JSON object of field values.
    bool StartPdfFillForm(const std::string& text, const std::string& cwd, uint64_t timeout_ms);
    bool StartDocxExtractText(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartDocxInspect(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartZipInspect(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    bool StartZipExtract(const std::string& path, const std::string& cwd, uint64_t timeout_ms);
    // A non-empty `approved_sha256` runs the script's bytes only when they have that digest, and
    // runs the bytes it checked, never the file again.
    bool StartPythonRunScript(const std::string& invocation, const std::string& cwd, uint64_t timeout_ms,
                              const std::string& project_root, const std::string& approved_sha256 = {});
    // A refused name is answered at once with an outcome (true, nothing runs).
    bool StartPythonInstallPackage(const std::string& package, const std::string& cwd, uint64_t timeout_ms);

    bool StartWorker(const std::string& kind, const std::string& input, const std::string& cwd, uint64_t timeout_ms,
                     uint64_t default_timeout_ms, const std::string& project_root,
                     const std::string& approved_sha256 = {});

    // Asks the running process to stop (window close, user stop).
    void Cancel();
    bool IsBusy() const { return busy_flag_->load(); }

private:
    wxEvtHandler* window_;
    std::weak_ptr<std::atomic<bool>> alive_;
    Answer answer_;
    Failure failure_;
    std::shared_ptr<std::atomic<bool>> cancel_flag_;
    std::shared_ptr<std::atomic<bool>> busy_flag_;
    SecretsStore* secrets_ = nullptr;
    std::shared_ptr<const PythonScriptResolvers> resolvers_;
};
