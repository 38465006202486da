#include "tools/files/python_syntax.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/base/path_safety.h"
#include "app/base/vt_process.h"
#include "tools/core/child_environment.h"

extern char** environ;

namespace tool_python_syntax {
namespace {

// A full compile (parser, symbol table and code generation), so every error Python reports before
// running is caught: some come only from the symbol table or the code generator, never from the
// parser ('return' outside a function, nonlocal at module level). The traceback module is imported
// only to print an error, and the child starts without the user site folder or the site module
// (-s -S): nothing of either is needed to compile. The folder the child runs in is taken off the
// module path first, so no file there can stand in for a module the error report imports. A
// "python" that is Python 2 would judge Python 3 code by its own grammar: it only says so, which
// lets the write go on. The source is the file named by argv[1] or standard input.
constexpr char kReportErrorsOnly[] =
    "import sys;sys.version_info<(3,)and sys.exit('The syntax check needs Python 3.');"
    "sys.path[:]=filter(None,sys.path);sys.excepthook=lambda c,e,b:sys.stderr.write("
    "''.join(__import__('traceback').format_exception_only(c,e)));";
constexpr char kCompileFile[] = "compile(open(sys.argv[1],'rb').read(),sys.argv[1],'exec',dont_inherit=True)";
constexpr char kCompileStdin[] = "compile(sys.stdin.buffer.read(),sys.argv[1],'exec',dont_inherit=True)";
constexpr uint64_t kOutputCap = 65536;

// Compiling a large file touches tens of megabytes, and a fresh process pays a page fault for every
// 4 KiB of it: on a virtual machine that costs more than the compile itself. The child therefore
// allocates through the C library (not Python's own arenas), which is told to back its heap with
// transparent huge pages and to grow it in large steps. Where either is unavailable nothing changes.
constexpr char kPythonAllocator[] = "PYTHONMALLOC=malloc";
constexpr char kHeapTuning[] = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432";

bool NamesSyntaxError(const std::string& output)
{
    return output.find("SyntaxError") != std::string::npos || output.find("IndentationError") != std::string::npos ||
           output.find("TabError") != std::string::npos;
}

// Runs the first interpreter found on the compile `script` with `path` as argv[1] and `input`
// on standard input.
CheckResult Check(const char* script, const std::string& path, const std::string& input, uint64_t timeout_ms)
{
    std::string note;
    for (const char* program : {"python3", "python"}) {
        // Only the search path counts: an interpreter the user removed from PATH is not used.
        const char* search = std::getenv("PATH");
        const std::string found = search && *search ? vt_process::FindInFolders(program, search)
                                                    : vt_process::FindExecutable(program);
        if (found.empty()) {
            note += std::string("Could not start ") + program + " (" + std::strerror(ENOENT) + ").\n";
            continue;
        }
        vt_process::Options options;
        options.argv = {found, "-s", "-S", "-B", "-c", std::string(kReportErrorsOnly) + script, path};
        options.env = {kPythonAllocator, kHeapTuning};
        // The shell's environment, so no PYTHON* variable changes how the check compiles (a
        // warnings filter could turn a warning into a failure, a path could shadow a module).
        options.unsetEnv = child_environment::NamesToScrub(environ);
        options.stdinText = input;
        options.mergeStderr = true;
        options.timeoutMs = timeout_ms;
        options.maxOutputBytes = kOutputCap;
        const vt_process::Result run = vt_process::Run(options);
        if (!run.started) {
            note += std::string("Could not start ") + program + " (" + std::strerror(run.error) + ").\n";
            continue;
        }
        std::string output = run.out;
        if (run.truncated)
            output += "\n[... syntax-check output truncated ...]\n";
        if (run.timedOut)
            return {true, "Python syntax check timed out; not treated as a syntax failure."};
        if (run.exitCode == 0)
            return {true, ""};
        if (NamesSyntaxError(output))
            return {false, output};
        if (!output.empty())
            return {true, output};
        return {true, "Python syntax check could not run (exit " + std::to_string(run.exitCode) + ")."};
    }
    return {true, note};
}

}  // namespace

CheckResult CheckFile(const std::string& path, uint64_t timeout_ms)
{
    if (path_safety::Utf8ToWide(path).empty())
        return {false, "Path conversion failed during Python syntax check."};
    return Check(kCompileFile, path, "", timeout_ms);
}

CheckResult CheckSource(const std::string& source, const std::string& path, uint64_t timeout_ms)
{
    return Check(kCompileStdin, path, source, timeout_ms);
}

}  // namespace tool_python_syntax
