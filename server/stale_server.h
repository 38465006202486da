// Recognising and ending a llama-server left running by an instance of the application that
// ended without stopping it, as named by the pid file. What the system tells about other
// processes goes through ServerProcessInfo so that tests can stand in for it.
#pragma once

#include <string>

#include "server/server_manager.h"

namespace Poco {
class Logger;
}

class ServerProcessInfo {
public:
    virtual ~ServerProcessInfo() = default;
    // A null signal reaches the process.
    virtual bool Exists(int pid) = 0;
    // The path of the process's executable (symbolic links resolved), empty when unknown.
    virtual std::string ExecutablePath(int pid) = 0;
    // The parent process id, -1 when unknown.
    virtual int ParentPid(int pid) = 0;
    // The executable of this application (symbolic links resolved).
    virtual std::string OwnExecutablePath() = 0;
    virtual void Signal(int pid, int sig) = 0;
};

// The /proc view of this machine.
class ProcServerProcessInfo : public ServerProcessInfo {
public:
    bool Exists(int pid) override;
    std::string ExecutablePath(int pid) override;
    int ParentPid(int pid) override;
    std::string OwnExecutablePath() override;
    void Signal(int pid, int sig) override;
};

// Reads the pid file ("<pid>\n<executable>\n"). The file is removed when it names no process
// of that executable any more; an orphan of that executable (its parent is init, or a
// subreaper that is not this application) is ended first. A server whose parent is another
// running instance of the application is left alone with its file.
void RecoverStaleServer(const std::string& pidFile, ServerProcessInfo& info, const ServerTimings& timings,
                        Poco::Logger* logger);
