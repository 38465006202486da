// Start-up and readiness behaviour of the stand-in, chosen by environment variables.
#include "lifecycle.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace standin {
namespace {

// Turns environment variables into start-up and readiness behaviour. StartLifecycle acts once and
// may end the process; LifecycleReply is asked per request and returns nothing when no variable
// decides the answer. Readiness counts from this time, taken as the program's globals are set up
// and not at the first request.
const auto kStarted = std::chrono::steady_clock::now();

// An empty variable counts as unset.
const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Appending keeps the lines of earlier launches, so a test can compare restarts.
void RecordArgv(int argc, char** argv, const char* file)
{
    Poco::JSON::Array list;
    for (int i = 0; i < argc; ++i)
        list.add(std::string(argv[i]));
    std::ostringstream line;
    list.stringify(line);
    std::ofstream(file, std::ios::app) << line.str() << "\n";
}

// Starts at 1 to skip the program name and matches whole arguments only.
bool HasArg(int argc, char** argv, const std::string& wanted)
{
    for (int i = 1; i < argc; ++i)
        if (wanted == argv[i])
            return true;
    return false;
}

}  // namespace

void StartLifecycle(int argc, char** argv)
{
    // Recorded before the exit below, so launches that fail on purpose are listed too.
    if (const char* file = Env("VT_STANDIN_ARGV_FILE"))
        RecordArgv(argc, argv, file);
    if (Env("VT_STANDIN_IGNORE_SIGTERM"))
        std::signal(SIGTERM, SIG_IGN);
    if (const char* code = Env("VT_STANDIN_EXIT_CODE")) {
        const char* onlyIf = Env("VT_STANDIN_EXIT_IF_ARG");
        // Without a wanted argument the exit applies to every launch.
        if (!onlyIf || HasArg(argc, argv, onlyIf)) {
            if (const char* text = Env("VT_STANDIN_EXIT_LOG"))
                std::fputs(text, stderr);
            std::fflush(stderr);
            std::exit(std::atoi(code));
        }
    }
}

std::optional<Reply> LifecycleReply(const Request& request)
{
    if (request.method != "GET")
        return std::nullopt;
    const std::string path = request.Path();
    if (path == "/health") {
        const char* after = Env("VT_STANDIN_READY_AFTER_MS");
        if (!after)
            return std::nullopt;
        const long ms = std::atol(after);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStarted).count();
        // With 500 set, a request at 499 ms still gets the 503 and one at 500 ms doesn't. A
        // negative value never becomes ready.
        if (ms >= 0 && elapsed >= ms)
            return std::nullopt;
        return JsonReply(503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})");
    }
    if (path == "/slots") {
        const char* count = Env("VT_STANDIN_SLOT_COUNT");
        if (!count)
            return std::nullopt;
        std::string body = "[";
        // A count of 2 lists ids 0 and 1; 0 gives an empty array.
        for (int i = 0, n = std::atoi(count); i < n; ++i)
            body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                    R"(,"n_ctx":4096,"speculative":false,"is_processing":false,"id_task":0})";
        return JsonReply(200, body + "]");
    }
    return std::nullopt;
}

}  // namespace standin
