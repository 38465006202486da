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
// Prompts on a machine with about one busy thread per core (no core free, none shared by two)
// get two threads: at load 8 on 8 cores one prompt thread read at 0.51 (2.3 MB) and 0.79 (14 MB)
// of the best setting, two or four. Beyond that they stay on one thread: at loads 12 to 16 a
// second prompt thread, with or without busy-waiting, read a 2.3 or 14 MB model's prompts at 0.1
// to 0.7 of one thread's speed, and a 100 MB model's at half at load 16 (where one start never
// answered). Only up to one and a half busy threads a core does a model of 64 MB or more keep a
// second prompt thread, busy-waiting: at load 12 on 8 cores a 100 MB model read its prompts at
// 441-483 tokens/s that way, against 296-390 on one thread and 361 with two that sleep. Generation
// stays on one thread there.
struct ServerThreads {
    int32_t generation = 1;  // -t
    int32_t batch = 1;       // -tb
    bool noPolling = false;  // --poll 0
};
inline constexpr uint64_t kPromptPairModelBytes = 64ull << 20;
// `modelBytes` 0: the model's size is not known.
ServerThreads ChooseServerThreads(int32_t physicalCores, double loadAverage, uint64_t modelBytes = 0);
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
