// The file and shell tool families installed into the process-wide table, a chat folder under the
// temporary HOME (Workspace as the working directory, lanes beside it), recording stand-ins for
// the grep and shell executors, and an event loop that runs timers and posted events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include "tests/support/system_walk_ready.h"
#include "tests/support/test_env.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"

namespace vt_test {

class RecordingGrep : public GrepExecutorInterface {
public:
    bool Start(const std::string& pattern, const std::string& path, const std::string& echo, const ToolContext&,
               int context_lines) override
    {
        starts.push_back({pattern, path, echo, std::to_string(context_lines)});
        return accept;
    }
    void Cancel() override {}
    std::vector<std::vector<std::string>> starts;
    bool accept = true;
};

class RecordingCmd : public CmdExecutorInterface {
public:
    bool Start(const std::string& command, const std::string&, int64_t, const std::string&,
               const std::vector<std::string>&, bool was_approved) override
    {
        commands.push_back(command);
        approved.push_back(was_approved);
        return accept;
    }
    void Cancel() override {}
    std::vector<std::string> commands;
    std::vector<bool> approved;
    bool accept = true;
};

// The tool families handed to the tool table before anything builds it (a base class comes
// first, before any member that reads the table).
struct InstalledTools {
    InstalledTools() { tool_handlers::InstallBuiltinTools(); }
};

struct HandlerBench : InstalledTools, ::testing::Test {
    std::string chat;
    std::string workspace;
    ToolContext context;
    RecordingGrep grep;
    RecordingCmd cmd;

    HandlerBench()
    {
        chat = MakeTempDir("data") + "/chats/2026-01-02_demo_1a2b3c4d";
        workspace = chat + "/Workspace";
        std::filesystem::create_directories(workspace);
        context.cwd = workspace;
        context.write_roots = {workspace};
    }

    static ToolInvocation Call(const std::string& name, const std::string& args)
    {
        ToolInvocation inv;
        inv.name = name;
        inv.args = args;
        inv.raw = "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
        inv.valid = true;
        return inv;
    }

    DispatchOutcome Run(const std::string& name, const std::string& args)
    {
        return DispatchInvocation(Call(name, args), context, &grep, &cmd, nullptr, nullptr, nullptr);
    }

    // "ok" when the validator accepts, else its message.
    static std::string Check(const std::string& name, const std::string& args)
    {
        std::string error;
        return ValidateToolArgs(name, args, error) ? "ok" : error;
    }
};

// Runs the console event loop (timers and posted events) until `done` or the deadline.
inline bool RunLoopUntil(const std::function<bool()>& done,
                         int timeout_ms = static_cast<int>(vt_test::kPatience.count()))
{
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator active(loop.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop->DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

}  // namespace vt_test
