// The threads of the update check and the update download. They are joinable and kept here, so
// the process never ends under a running worker: exit joins them before the toolkit shuts down
// (a worker ends within its own network time-outs). Finished threads are joined and dropped
// whenever a new one starts, so the list does not grow with every check.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VtBackgroundThreadKeeper {
public:
    // The process-wide keeper, made on first use.
    static VtBackgroundThreadKeeper& Instance();

    VtBackgroundThreadKeeper() = default;
    ~VtBackgroundThreadKeeper();
    VtBackgroundThreadKeeper(const VtBackgroundThreadKeeper&) = delete;
    VtBackgroundThreadKeeper& operator=(const VtBackgroundThreadKeeper&) = delete;

    // Makes a kept thread running its argument; throws std::system_error, as std::thread does,
    // when none can be made.
    using ThreadMaker = std::function<std::thread(std::function<void()>)>;

    // Runs `work` on a new kept thread. False, with nothing kept, when no thread could be made.
    [[nodiscard]] bool Start(std::function<void()> work);
    // Replaces std::thread as the maker of later threads (tests make starting fail); empty: back
    // to std::thread.
    void SetThreadMaker(ThreadMaker maker);
    // Waits for every kept thread and drops them; later Start calls still work.
    void JoinAll();
    // Threads kept now (finished ones are dropped only by Start and JoinAll).
    size_t Count() const;

private:
    friend struct VtBackgroundThreadKeeperProbe;  // tests read which kept threads have finished
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::vector<Worker> workers_;
    ThreadMaker maker_;
};
