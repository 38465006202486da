// Recording stand-ins for the one-shot Python runner, the Python session and the web fetch: each
// start is kept as (what ran, input, working folder, time-out) and answers `accept`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core/tool_executors.h"

namespace vt_test {

// Captures the arguments of each start so that a test can see what dispatch handed over without
// running Python or fetching anything. Every fake appends one of these records to its `starts` and
// then returns `accept`, so a refused start is recorded too. The records are filled by position,
// which ties the field order to those calls. No fake reports a result, and `Cancel` does nothing.
struct RecordedStart {
    std::string what;
    std::string input;
    std::string folder;
    int64_t timeout_ms = 0;
    std::string extra;
};

class RecordingPython : public PythonRunnerInterface {
public:
    bool StartHealth(const std::string& folder, int64_t t) override { return Keep("python_health", "", folder, t); }
// Stamps out one override per helper that takes an input; only the recorded name differs.
// `override` turns a changed interface signature into a compile error.
#define VT_RECORD(Method, name)                                                              \
    bool Method(const std::string& in, const std::string& folder, int64_t t) override        \
    {                                                                                        \
        return Keep(name, in, folder, t);                                                    \
    }
    VT_RECORD(StartCsvInspect, "csv_inspect")
    VT_RECORD(StartCsvReport, "csv_report")
    VT_RECORD(StartCsvToXlsx, "csv_to_xlsx")
    VT_RECORD(StartXlsxInspect, "xlsx_inspect")
    VT_RECORD(StartXlsxReport, "xlsx_report")
    VT_RECORD(StartXlsxCreateWorkbook, "xlsx_create_workbook")
    VT_RECORD(StartPdfExtractText, "pdf_extract_text")
    VT_RECORD(StartPdfInspectForm, "pdf_inspect_form")
    VT_RECORD(StartPdfFillForm, "pdf_fill_form")
    VT_RECORD(StartDocxExtractText, "docx_extract_text")
    VT_RECORD(StartDocxInspect, "docx_inspect")
    VT_RECORD(StartZipInspect, "zip_inspect")
    VT_RECORD(StartZipExtract, "zip_extract")
    VT_RECORD(StartPythonInstallPackage, "python_install_package")
#undef VT_RECORD
    bool StartPythonRunScript(const std::string& in, const std::string& folder, int64_t t,
                              const std::string& project_root, const std::string& approved_sha256) override
    {
        // Grows only on script runs, so its indexes do not line up with `starts`: after a
        // csv_inspect and one script run, the digest is at 0 and its start at 1.
        approved_digests.push_back(approved_sha256);
        return Keep("python_run_script", in, folder, t, project_root);
    }
    void Cancel() override {}

    std::vector<RecordedStart> starts;
    std::vector<std::string> approved_digests;  // of each script run, in order
    // Read at each start, so a test can change it between calls.
    bool accept = true;

private:
    // Every start of this fake ends here. Only script runs pass `extra`, which then holds the
    // project root.
    bool Keep(const char* what, const std::string& in, const std::string& folder, int64_t t,
              const std::string& extra = {})
    {
        starts.push_back({what, in, folder, t, extra});
        return accept;
    }
};

class RecordingSession : public PythonSessionInterface {
public:
    bool StartExec(const std::string& code, const std::string& folder, int64_t t) override
    {
        starts.push_back({"py", code, folder, t, {}});
        return accept;
    }
    void Cancel() override {}
    std::vector<RecordedStart> starts;
    bool accept = true;
};

class RecordingWebFetch : public WebFetchExecutorInterface {
public:
    bool Start(const std::string& url, const std::string& echo, const ToolContext& context) override
    {
        // Here `extra` holds the echo, while folder and time-out come from the context. They are
        // copied, so later changes to the context leave the record alone.
        starts.push_back({"web_fetch_url", url, context.cwd, context.timeout_ms, echo});
        return accept;
    }
    void Cancel() override {}
    std::vector<RecordedStart> starts;
    bool accept = true;
};

}  // namespace vt_test
