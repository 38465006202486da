// The package card and the HTTP 403 hint added to failed one-shot runs.
#include <gtest/gtest.h>

#include "tools/python/run_failure_hints.h"

namespace {

TEST(PythonFailureHints, MissingPackageCards)
{
    struct Case {
        std::string err;
        std::string out;
        std::string title;  // empty: unchanged
        std::string mentions;
    };
    const std::vector<Case> cases = {
        {"ModuleNotFoundError: No module named 'yaml'", "", "Missing Python Package", "`python_install_package pyyaml`"},
        {"No module named 'PIL.Image'", "", "Missing Python Package", "`pillow`"},
        {"No module named 'azure.storage.blob'", "", "Missing Python Package", "`azure.storage.blob`"},
        {"No module named 'my_pkg'", "", "Missing Python Package", "`my-pkg`"},
        {"No module named '_internal'", "", "Unsupported Python Package", "`-internal`"},
        {"No module named 'yaml'", "{\"remote_exit_code\": 1}", "Missing Remote Python Package", "Do NOT use"},
        {"Error: missing PDF form dependency: install pypdf", "", "Missing Python Package", "`pypdf`"},
        {"Error: the openpyxl Python package is required for .xlsx files", "", "Missing Python Package",
         "`openpyxl`"},
        {"Traceback: something else", "", "", ""},
    };
    for (const Case& c : cases) {
        PythonRunResult run("python_run_script");
        run.exit_code = 1;
        run.stderr_text = c.err;
        run.stdout_text = c.out;
        ToolInvocationResult tool;
        tool.output = "previous";
        ApplyMissingPythonPackageRecovery(tool, run);
        if (c.title.empty()) {
            EXPECT_EQ(tool.output, "previous") << c.err;
            continue;
        }
        EXPECT_EQ(tool.title, c.title) << c.err;
        EXPECT_NE(tool.output.find(c.mentions), std::string::npos) << c.err << "\n" << tool.output;
        EXPECT_NE(tool.output.find("\n\nOriginal stdout:\nprevious"), std::string::npos);
        EXPECT_EQ(tool.output_language, "markdown");
    }
    for (auto change : {+[](PythonRunResult& r) { r.timed_out = true; }, +[](PythonRunResult& r) { r.cancelled = true; },
                        +[](PythonRunResult& r) { r.exit_code = 0; }}) {
        PythonRunResult run("python_run_script");
        run.exit_code = 1;
        run.stderr_text = "No module named 'yaml'";
        change(run);
        ToolInvocationResult tool;
        ApplyMissingPythonPackageRecovery(tool, run);
        EXPECT_EQ(tool.title, "");
    }
}

TEST(PythonFailureHints, Http403Hint)
{
    PythonRunResult run("python_run_script");
    run.exit_code = 1;
    run.stderr_text = "urllib.error.HTTPError: HTTP Error 403: Forbidden";
    ToolInvocationResult tool;
    tool.error = "failed";
    ApplyPythonHttpBlockedHint(tool, run);
    EXPECT_EQ(tool.error.rfind("failed\n\nHint: HTTP 403 from urllib", 0), 0u);
    run.stderr_text = "HTTP Error 403";
    ToolInvocationResult plain;
    ApplyPythonHttpBlockedHint(plain, run);
    EXPECT_EQ(plain.error, "");
}

}  // namespace
