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

// The server's threads when the settings name none, decided from the steady load that competes
// for the cores this process may use (SteadyLoad: several stretches of readings and the averages'
// trend, so that the same state of the machine gives the same threads from one start to the next;
// a single 35 ms reading on a machine at load 5 to 10 saw 1.6 to 5.8, and the speed swung from 96
// to 247 tokens/s between starts).
// - Quiet (less than a core's worth of other work): a thread on every core with llama-server's own
//   busy-waiting, its own way and the fastest there. Half a competing thread is no busy core
//   (rounded to one, it left two quiet cores one thread: 139-179 against 190-239 tokens/s).
// - Every core taken (within half a thread): threads wait for each other at every step and
//   generation collapses, llama-server's default first (at load 10 to 22 on 8 cores, no reply of
//   a 100 MB model within 40 s with its default in any start, nor with -t 7 in all but one,
//   against 100 to 240 tokens/s on one or two threads). Generation runs on one thread; prompts on twice the cores, and at least as many as
//   llama-server's own default starts (a thread on each of the machine's cores, whatever the
//   mask: with two busy loops on the two cores of a mask its eight read prompts at 548-667
//   tokens/s against 505-566 for four). Threads beyond the default's count do not busy-wait (on
//   8 cores at load 15, -t 1 -tb 16 made 113-168 tokens/s with --poll 0 and 107-108 without).
// - In between: a thread for each core left free, at most half the cores, for generation and
//   prompts alike (at least two for prompts), busy-waiting as llama-server does. Other work comes
//   and goes, and more threads are left waiting for each other when it grows: on 8 cores at load
//   10 to 15, -t 4 made 4 to 18 tokens/s in half its starts where -t 2 made 120 to 243, and eight
//   prompt threads beside three for generation read 65 to 103 tokens/s where -t 2 read 1,085 to
//   1,570. (The earlier rule gave the free cores with --poll 0 there: -t 3 or -t 7 made
//   0.55-0.71x of -t 4 at load 5 to 10.)
struct ServerThreads {
    int32_t generation = 1;  // -t
    int32_t batch = 1;       // -tb
    bool noPolling = false;  // --poll 0
};
// `load`: the steady load competing for the `physicalCores` (SteadyLoad); `serverThreads`: the
// threads llama-server's own default would start (the machine's cores, whatever the mask).
ServerThreads ChooseServerThreads(int32_t physicalCores, double load, int32_t serverThreads = 0);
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
