// The llama-server command line of one launch: arguments, projector and draft-model pairing
// and the multi-token-prediction decision. The argument list is built directly; the quoted
// text exists only for the log.
#pragma once

#include <string>
#include <vector>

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
};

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
