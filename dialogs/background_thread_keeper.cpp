// Kept worker threads of the update dialogs.
#include "dialogs/background_thread_keeper.h"

#include <system_error>

// Runs work on joinable threads held in one mutex-guarded list. Start moves finished threads out
// and adds the new one under the same lock, and JoinAll takes the whole list; both join after
// releasing it, so a slow join does not hold up other callers.
VtBackgroundThreadKeeper& VtBackgroundThreadKeeper::Instance()
{
    static VtBackgroundThreadKeeper keeper;
    return keeper;
}

VtBackgroundThreadKeeper::~VtBackgroundThreadKeeper() { JoinAll(); }

bool VtBackgroundThreadKeeper::Start(std::function<void()> work)
{
    // Collected here because destroying a std::thread that is still joinable ends the process.
    std::vector<Worker> finished;
    auto done = std::make_shared<std::atomic<bool>>(false);
    bool started = true;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        // The flag is set by a destructor as the body's scope ends, and the shared pointer keeps
        // it alive apart from the list entry.
        std::function<void()> body = [work = std::move(work), done] {
            struct MarkDone {
                std::atomic<bool>& flag;
                ~MarkDone() { flag.store(true); }
            } mark{*done};
            work();
        };
        try {
            workers_.push_back(Worker{maker_ ? maker_(std::move(body)) : std::thread(std::move(body)), done});
        } catch (const std::system_error&) {
            started = false;
        }
    }
    // A finished thread has only its last few instructions left: joining is immediate.
    for (auto& worker : finished)
        worker.thread.join();
    return started;
}

void VtBackgroundThreadKeeper::SetThreadMaker(ThreadMaker maker)
{
    std::lock_guard lock(mutex_);
    maker_ = std::move(maker);
}

void VtBackgroundThreadKeeper::JoinAll()
{
    std::vector<Worker> all;
    {
        std::lock_guard lock(mutex_);
        // A thread started while this call joins goes into the emptied list and is not waited for
        // here.
        all.swap(workers_);
    }
    for (auto& worker : all) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

size_t VtBackgroundThreadKeeper::Count() const
{
    std::lock_guard lock(mutex_);
    return workers_.size();
}
