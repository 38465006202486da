// The program's tool families gathered into one list and installed into the built-in table once.
#include <mutex>

#include "tools/handlers/tool_families.h"

namespace tool_handlers {

std::vector<ToolEntryPoints> BuiltinToolEntryPoints()
{
    std::vector<ToolEntryPoints> all;
    for (auto family : {ReadingToolEntryPoints(), ChangingToolEntryPoints(), ShellToolEntryPoints(),
                        DocumentToolEntryPoints(), PythonToolEntryPoints(), ImageToolEntryPoints(),
                        MemoryAndWebToolEntryPoints()})
        for (ToolEntryPoints& e : family)
            all.push_back(std::move(e));
    return all;
}

void InstallBuiltinTools()
{
    // Once per registry: a throwing install (the registry already filled) leaves nothing
    // installed, so a later call throws again.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!ToolEntryPointsInstalled())
        InstallToolEntryPoints(BuiltinToolEntryPoints());
}

}  // namespace tool_handlers
