// A router of the built-in tools with recording handlers (a tool that reads files reads its whole
// argument text as one path), a chat workspace under the temporary HOME with a fake ~/.ssh and
// the program's key stores, and links from the workspace into them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>

#include "app/base/secrets_backend.h"
#include "app/base/user_folders.h"
#include "tests/support/answer_capture.h"
#include "tests/support/test_env.h"
#include "tools/core/tool_catalog.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"

namespace vt_test {

struct ToolCallBench {
    std::string home = HomeDir();
    std::string workspace;
    ToolRouter router;
    // Handler calls by tool name, from any thread.
    std::shared_ptr<std::atomic<int>> handler_calls = std::make_shared<std::atomic<int>>(0);
    ToolContext context;

    ToolCallBench()
    {
        namespace fs = std::filesystem;
        workspace = MakeTempDir("chat") + "/Workspace";
        fs::create_directories(workspace);
        WriteFile(home + "/.ssh/id_ed25519", "PRIVATE");
        WriteFile(home + "/.ssh/id_rsa", "PRIVATE");
        WriteFile(home + "/.ssh/id_ed25519.pub", "ssh-ed25519 AAA");
        WriteFile(home + "/.ssh/known_hosts", "host");
        WriteFile(VtUserLocalDataDir() + "/secrets.json", "{}");
        WriteFile(secrets_backend::DefaultFileStoreFolder() + "/openai", "k");
        WriteFile(home + "/.local/share/keyrings/login.keyring", "k");
        WriteFile(workspace + "/notes.txt", "fine");
        std::error_code ec;
        fs::create_directory_symlink(home + "/.ssh", workspace + "/keys", ec);
        fs::create_directory_symlink(home + "/.ssh", workspace + "/link", ec);
        context.cwd = workspace;
        for (ToolSpec spec : BuildBuiltinSpecs()) {
            const bool async = spec.safety.uses_async_executor;
            spec.dispatcher = [calls = handler_calls, async](const ToolInvocation& inv, const ToolContext&,
                                                             const DispatchDeps&) {
                calls->fetch_add(1);
                DispatchOutcome outcome;
                outcome.kind = async ? DispatchOutcome::kAsync : DispatchOutcome::kCompleted;
                outcome.result.output = "ran " + inv.name;
                return outcome;
            };
            if ((spec.safety.reads_outside_cwd && spec.name != "shell") || spec.name == "copy")
                spec.path_arguments = [](const std::string& args, const ToolContext&) {
                    return std::vector<std::string>{args};
                };
            router.Register(std::move(spec));
        }
    }

    static ToolInvocation Call(const std::string& name, const std::string& args)
    {
        ToolInvocation inv;
        inv.name = name;
        inv.args = args;
        inv.raw = "/" + name + " " + args;
        inv.valid = true;
        return inv;
    }
};

// Takes the worker's answers as they are queued (no event loop needed).
using WorkerCapture = AnswerCapture<ToolWorkerResult>;

}  // namespace vt_test
