// Kept worker threads of the update dialogs.
#include "dialogs/background_thread_keeper.h"

VtBackgroundThreadKeeper& VtBackgroundThreadKeeper::Instance()
{
    static VtBackgroundThreadKeeper keeper;
    return keeper;
}

VtBackgroundThreadKeeper::~VtBackgroundThreadKeeper() { JoinAll(); }

void VtBackgroundThreadKeeper::Start(std::function<void()> work)
{
    std::vector<Worker> finished;
    auto done = std::make_shared<std::atomic<bool>>(false);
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
        workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                                      struct MarkDone {
                                          std::atomic<bool>& flag;
                                          ~MarkDone() { flag.store(true); }
                                      } mark{*done};
                                      work();
                                  }),
                                  done});
    }
    // A finished thread has only its last few instructions left: joining is immediate.
    for (auto& worker : finished)
        worker.thread.join();
}

void VtBackgroundThreadKeeper::JoinAll()
{
    std::vector<Worker> all;
    {
        std::lock_guard lock(mutex_);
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
