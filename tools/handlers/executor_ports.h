// The window's Python runner, Python session manager and web fetch seen through the interfaces
// the tool handlers start them by. Each port only forwards; the executor it wraps must outlive it.
#pragma once

#include "tools/core/tool_executors.h"
#include "tools/python/py_session_manager.h"
#include "tools/python/python_runner.h"
#include "tools/shell_web/web_fetch_executor.h"

namespace tool_handlers {

// A negative time-out counts as none (the executor's default).
inline uint64_t PortTimeout(int64_t timeout_ms)
{
    // The sign is tested before the cast, because -1 cast to uint64_t would become
    // 18446744073709551615 milliseconds instead of no time-out.
    return timeout_ms > 0 ? static_cast<uint64_t>(timeout_ms) : 0;
}

// Each start hands back the runner's own answer. For the document tools, Launch turns true into an
// Async outcome and false into the start-failure text.
class PythonRunnerPort : public PythonRunnerInterface {
public:
    explicit PythonRunnerPort(PythonRunner& runner) : runner_(runner) {}

    bool StartHealth(const std::string& folder, int64_t t) override
    {
        return runner_.StartHealth(folder, PortTimeout(t));
    }
// Writes one override for each method that takes an input text, a folder and a time-out. The
// method must have the same name in the interface and in the runner; `override` makes the compiler
// reject a name the interface lacks.
#define VT_FORWARD(Method)                                                             \
    bool Method(const std::string& in, const std::string& folder, int64_t t) override  \
    {                                                                                  \
        return runner_.Method(in, folder, PortTimeout(t));                             \
    }
    VT_FORWARD(StartCsvInspect)
    VT_FORWARD(StartCsvReport)
    VT_FORWARD(StartCsvToXlsx)
    VT_FORWARD(StartXlsxInspect)
    VT_FORWARD(StartXlsxReport)
    VT_FORWARD(StartXlsxCreateWorkbook)
    VT_FORWARD(StartPdfExtractText)
    VT_FORWARD(StartPdfInspectForm)
    VT_FORWARD(StartPdfFillForm)
    VT_FORWARD(StartDocxExtractText)
    VT_FORWARD(StartDocxInspect)
    VT_FORWARD(StartZipInspect)
    VT_FORWARD(StartZipExtract)
    VT_FORWARD(StartPythonInstallPackage)
#undef VT_FORWARD
    bool StartPythonRunScript(const std::string& in, const std::string& folder, int64_t t,
                              const std::string& project_root, const std::string& approved_sha256) override
    {
        // Written out because it takes two more arguments. Both are strings, so swapping them
        // would still compile: the project root goes before the approved hash.
        return runner_.StartPythonRunScript(in, folder, PortTimeout(t), project_root, approved_sha256);
    }
    void Cancel() override { runner_.Cancel(); }

private:
    PythonRunner& runner_;
};

// Passes on source code rather than a file path, with the same time-out rule as the runner port.
class PythonSessionPort : public PythonSessionInterface {
public:
    explicit PythonSessionPort(PythonSessionManager& sessions) : sessions_(sessions) {}
    bool StartExec(const std::string& code, const std::string& folder, int64_t t) override
    {
        return sessions_.StartExec(code, folder, PortTimeout(t));
    }
    void Cancel() override { sessions_.Cancel(); }

private:
    PythonSessionManager& sessions_;
};

class WebFetchPort : public WebFetchExecutorInterface {
public:
    explicit WebFetchPort(WebFetchExecutor& fetch) : fetch_(fetch) {}
    bool Start(const std::string& url, const std::string& echo, const ToolContext& context) override
    {
        // No time-out is converted here: the executor gets the whole context as it is.
        return fetch_.Start(url, echo, context);
    }
    void Cancel() override { fetch_.Cancel(); }

private:
    WebFetchExecutor& fetch_;
};

}  // namespace tool_handlers
