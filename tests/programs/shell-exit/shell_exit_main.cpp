// A program that starts a shell command and exits while it still runs.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <wx/init.h>

#include "app/base/background_work.h"
#include "tools/shell_web/cmd_executor.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: shell-exit <pid file>\n");
        return 2;
    }
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    const std::string pidFile = argv[1];
    wxEvtHandler sink;
    auto alive = vantorell_ui_event_post::MakeAliveFlag();
    {
        CmdExecutor executor(&sink, alive);
        if (!executor.Start("print $$ > '" + pidFile + "'; sleep 30", "", 60000, "", {}, true))
            return 1;
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(pidFile);
            int pid = 0;
            if (in >> pid && pid > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        vantorell_ui_event_post::ClearAliveFlag(alive);
    }
    // What the application does on its way out.
    return vt::DrainBackgroundWork(std::chrono::seconds(5)) == 0 ? 0 : 3;
}
