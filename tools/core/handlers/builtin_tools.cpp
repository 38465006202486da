// The program's tool families gathered into one list and installed into the built-in table once.
#include <mutex>

#include "tools/core/handlers/tool_families.h"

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
    // A throwing install leaves the flag unset, so a later call throws again.
    static std::once_flag once;
    std::call_once(once, [] { InstallToolEntryPoints(BuiltinToolEntryPoints()); });
}

}  // namespace tool_handlers
