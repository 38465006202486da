// One shell command through the real runner, as the tests of the shell tool run it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tools/shell_web/cmd_runner.h"

namespace vt_test {

inline CmdResult RunShellIn(const std::string& command, const std::string& cwd, ShellSandbox sandbox,
                            std::shared_ptr<workspace_delta::FolderWatch> watch = nullptr,
                            std::shared_ptr<shell_sandbox::SpareSandbox> spare = nullptr)
{
    ShellRunRequest request;
    request.command = command;
    request.cwd = cwd;
    request.timeout_ms = 60000;
    request.sandbox = sandbox;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    request.watch = std::move(watch);
    request.spare = std::move(spare);
    CmdResult result;
    RunOnePosix(request, result);
    return result;
}

}  // namespace vt_test
