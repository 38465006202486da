/*
 * Starts Python jobs one at a time: the entry points give a job kind, its input and a default
 * time-out to StartWorker, which claims the busy flag, packs a PythonJob and hands a
 * PythonWorkerThread to vt::RunWorker. The busy and cancel flags are shared between runner and
 * job, so they stay valid for a worker that outlives the runner. The key store is read before the
 * worker starts, and the job carries what was read. A package name is checked first, and a refusal
 * is answered without a worker.
 */
#include "tools/python/python_runner.h"

#include "app/base/secrets_store.h"
#include "app/base/worker_requests.h"
#include "tools/python/python_arg_policy.h"
#include "tools/python/python_worker.h"

#include <algorithm>

namespace {

// Every variable a stored key may reach a child through: the names keys are injected under,
// and for keys stored as a reference, the variable the reference names.
std::vector<std::string> StoredKeyVariables(const SecretsStore& secrets,
                                            const std::vector<SecretsStore::EnvInjection>& snapshot)
{
    // First-seen order, without empty names or duplicates.
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (const SecretsStore::EnvInjection& key : snapshot)
        add(key.envName);
    // For a connection marked isEnvRef the stored entry is itself a variable's name, so the value
    // is added here as a name. A row whose entry cannot be read is passed over.
    for (const SecretsStore::ConnectionRow& row : secrets.ListConnections()) {
        SecretsStore::SecretEntry entry;
        if (row.isEnvRef && secrets.TryGetSecretEntry(row.provider, row.key, entry))
            add(entry.value);
    }
    return names;
}

}  // namespace

std::vector<std::string> StoredKeyVariables(const SecretsStore& secrets)
{
    return StoredKeyVariables(secrets, secrets.BuildEnvInjectionSnapshot());
}

uint64_t ChoosePythonTimeoutMs(uint64_t caller_ms, uint64_t default_ms)
{
    // Zero means "not set" on both levels: (5000, 30000) gives 5000, (0, 30000) gives 30000 and
    // (0, 0) gives 15000.
    return caller_ms != 0 ? caller_ms : default_ms != 0 ? default_ms : 15000;
}

PythonRunner::PythonRunner(wxEvtHandler* window, std::weak_ptr<std::atomic<bool>> alive, Answer answer,
                           Failure failure)
    : window_(window),
      alive_(std::move(alive)),
      answer_(std::move(answer)),
      failure_(std::move(failure)),
      cancel_flag_(std::make_shared<std::atomic<bool>>(false)),
      busy_flag_(std::make_shared<std::atomic<bool>>(false))
{
}

// Asks the job to stop but does not wait for it; the worker can still read the flag through its
// own pointer.
PythonRunner::~PythonRunner() { cancel_flag_->store(true); }

void PythonRunner::Cancel() { cancel_flag_->store(true); }

bool PythonRunner::StartWorker(const std::string& kind, const std::string& input, const std::string& cwd,
                               uint64_t timeout_ms, uint64_t default_timeout_ms, const std::string& project_root,
                               const std::string& approved_sha256)
{
    bool expected = false;
    // Test and claim are one atomic step, so two starts cannot both pass.
    if (!busy_flag_->compare_exchange_strong(expected, true))
        return false;
    // The flag is reused between jobs, so an earlier cancel would stop this one. It is cleared
    // after the claim, because a refused start must not undo the cancel of the running job.
    cancel_flag_->store(false);

    PythonJob job;
    job.kind = kind;
    job.input = input;
    job.cwd = cwd;
    job.timeout_ms = ChoosePythonTimeoutMs(timeout_ms, default_timeout_ms);
    job.project_root = project_root;
    job.approved_sha256 = approved_sha256;
    job.cancel_flag = cancel_flag_;
    job.busy_flag = busy_flag_;
    job.resolvers = resolvers_;
    if (secrets_) {
        std::vector<SecretsStore::EnvInjection> snapshot = secrets_->BuildEnvInjectionSnapshot();
        // Each kind gets the variable names, for removal from the child's environment; the values
        // go to python_run_script alone. The names are taken before the snapshot is moved away.
        job.stored_key_variables = StoredKeyVariables(*secrets_, snapshot);
        if (kind == "python_run_script")
            job.env_snapshot = std::move(snapshot);
    }

    // Exit waits for the worker, so the close's cancel can end the child's process group.
    auto worker = std::make_unique<PythonWorkerThread>(std::move(job));
    // Captures a copy of the function and not the runner, so it can be called after the runner is
    // gone.
    const Failure fail = [failure = failure_](const std::string& message) {
        if (failure)
            failure(message);
    };
    if (!vt::RunWorker(
            window_, alive_, [worker = std::move(worker)] { return worker->Run(); },
            [answer = answer_](PythonRunResult result) {
                if (answer)
                    answer(std::move(result));
            },
            fail)) {
        // The job's Run, which would clear the flag, does not happen here; left set, it would
        // refuse each later start.
        busy_flag_->store(false);
        vt::QueueAnswer(window_, alive_, [fail] { fail("Failed to start Python worker thread."); });
        return false;
    }
    return true;
}

bool PythonRunner::StartHealth(const std::string& cwd, uint64_t t) { return StartWorker("python_health", "", cwd, t, 0, ""); }
bool PythonRunner::StartCsvInspect(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("csv_inspect", p, cwd, t, 0, ""); }
bool PythonRunner::StartCsvReport(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("csv_report", p, cwd, t, 0, ""); }
bool PythonRunner::StartCsvToXlsx(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("csv_to_xlsx", p, cwd, t, 0, ""); }
bool PythonRunner::StartXlsxInspect(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("xlsx_inspect", p, cwd, t, 0, ""); }
bool PythonRunner::StartXlsxReport(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("xlsx_report", p, cwd, t, 0, ""); }
bool PythonRunner::StartXlsxCreateWorkbook(const std::string& s, const std::string& cwd, uint64_t t) { return StartWorker("xlsx_create_workbook", s, cwd, t, 30000, ""); }
bool PythonRunner::StartPdfExtractText(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("pdf_extract_text", p, cwd, t, 0, ""); }
bool PythonRunner::StartPdfInspectForm(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("pdf_inspect_form", p, cwd, t, 0, ""); }
bool PythonRunner::StartPdfFillForm(const std::string& x, const std::string& cwd, uint64_t t) { return StartWorker("pdf_fill_form", x, cwd, t, 0, ""); }
bool PythonRunner::StartDocxExtractText(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("docx_extract_text", p, cwd, t, 0, ""); }
bool PythonRunner::StartDocxInspect(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("docx_inspect", p, cwd, t, 0, ""); }
bool PythonRunner::StartZipInspect(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("zip_inspect", p, cwd, t, 0, ""); }
bool PythonRunner::StartZipExtract(const std::string& p, const std::string& cwd, uint64_t t) { return StartWorker("zip_extract", p, cwd, t, 0, ""); }

bool PythonRunner::StartPythonRunScript(const std::string& invocation, const std::string& cwd, uint64_t t,
                                        const std::string& project_root, const std::string& approved_sha256)
{
    return StartWorker("python_run_script", invocation, cwd, t, 30000, project_root, approved_sha256);
}

bool PythonRunner::StartPythonInstallPackage(const std::string& package, const std::string& cwd, uint64_t t)
{
    // Only a look, not a claim: StartWorker claims the flag itself. It keeps a refused name from
    // being answered while another job runs.
    if (busy_flag_->load())
        return false;
    std::string name;
    std::string error;
    // The normalised name goes on, not the caller's text. Installs get 300000 ms, five minutes,
    // when the caller sets no time-out.
    if (python_arg_policy::NormalizeAllowedPythonPackage(package, name, error))
        return StartWorker("python_install_package", name, cwd, t, 300000, "");
    // The exit code stays -1 and the interpreter empty, as no process ran.
    PythonRunResult result("python_install_package");
    result.stderr_text = error;
    // Through the window's queue, as a job's outcome comes: never inside the call that started it.
    vt::QueueAnswer(window_, alive_, [answer = answer_, result = std::move(result)] {
        if (answer)
            answer(result);
    });
    // True because an outcome is queued; the busy flag was not taken.
    return true;
}
