// The llama-server command line of one launch: arguments, projector and draft-model pairing
// and the multi-token-prediction decision. The argument list is built directly; the quoted
// text exists only for the log.
#pragma once

#include <string>
#include <vector>

#include "server/machine_load.h"
#include "server/server_manager.h"

namespace Poco {
class Logger;
}

struct ServerCommandInputs {
    std::string serverPath;
    std::string modelPath;
    ServerConfig config;
    bool jinjaOff = false;       // a relaunch after a template failure
    bool mtpSuppressed = false;  // a relaunch after a multi-token-prediction failure
    std::string kvSlotDir;
    // The machine as the thread rule sees it; 0 cores or a negative load: read from the system
    // (and 0 cores: the CPU quota of the process's control group too), through these files.
    int32_t physicalCores = 0;
    double loadAverage = -1;
    MachineFiles machine{};
};

// The server's threads when the settings name none. llama-server's own default runs a thread on
// every core and busy-waits between steps; on a machine that is already busy those threads wait
// for each other at every step and generation collapses (measured with the tiny model at load
// 15 on 8 cores: no reply within 20 s, against thousands of tokens/s with one or two threads).
// So generation and prompt batches get the cores the load leaves free (on an idle machine all of
// them: the window needs little while a reply streams, and keeping a core back cost a 100 MB
// model an eighth of its speed), and a busy machine gets no busy-waiting at all. That holds for
// small models too: with the free cores an idle machine ran a 2.3 MB model 2.2 times as fast as
// on one thread (5,610 against 2,501 tokens/s), and with four busy loops 2.5 times (6,257 against
// 2,491), where 14 MB gains up to all eight cores and 100 MB nearly threefold from one to seven.
// Prompts on a machine with a core or two busy keep at least two threads. Once every core is busy
// (the load reaches the cores the server may use), the prompt threads compete with that work for
// its share of the processor, and more threads that sleep between steps win more of it: twice
// the cores. Measured at loads 12 and 16 on 8 cores and with two and four busy loops on 2 allowed
// cores, twice the cores read prompts at 0.74-1.00 of the best of 1 to 24 threads, for a 2.3 MB
// and a 100 MB model alike, where one thread read at 0.48-0.71 and exactly one a core collapsed
// more than once (101-300 tokens/s against 842-10,400). Generation stays on one thread there: its
// steps are too short to share.
struct ServerThreads {
    int32_t generation = 1;  // -t
    int32_t batch = 1;       // -tb
    bool noPolling = false;  // --poll 0
};
ServerThreads ChooseServerThreads(int32_t physicalCores, double loadAverage);
struct ServerCommandLine {
    std::vector<std::string> argv;  // first element: the server executable
    std::string text;               // for the log: paths in double quotes
    std::string mmprojPath;         // empty when launched without a projector
    std::string draftPath;          // empty when no draft model is paired
    bool usesMtp = false;
    // The executable, model or projector path holds a double quote: the launch is refused
    // (a quoted path in the log line would read as something else than what runs).
    bool refused = false;
};

ServerCommandLine BuildServerCommandLine(const ServerCommandInputs& in, Poco::Logger* logger);
