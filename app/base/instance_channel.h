// How a second launch reaches the running instance: the first instance listens on an abstract
// Unix socket named after its data folder (so each user and each home has its own), and the second
// one connects, asks for a new window and waits for the answer. Only processes of the same user
// are served. One request a connection: "new-window\n", answered "ok\n" once the window is open or
// "no\n" when it could not be opened in time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vt_instance {

// The socket's name for a data folder (without the leading NUL of the abstract namespace).
std::string ChannelName(const std::string& dataDir);

class Listener {
public:
    // Answers a request: true when the new window is open. Called on the listener's thread; it
    // may wait for the GUI thread (at most as long as the asking launch waits).
    using Handler = std::function<bool()>;

    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts listening; false (with nothing started) when the name is taken or no socket opens.
    bool Start(const std::string& name, Handler handler);
    // Stops and joins the thread; requests still arriving are refused by the system.
    void Stop();

private:
    void Run();

    int socket_ = -1;
    int wake_[2] = {-1, -1};
    Handler handler_;
    std::thread thread_;
};

// Asks the instance listening under `name` for a new window; true when it answered "ok" within
// `limit`.
bool AskForNewWindow(const std::string& name, std::chrono::milliseconds limit);

}  // namespace vt_instance
