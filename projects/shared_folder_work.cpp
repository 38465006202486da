// Work over many folders shared between the calling thread and a few helpers. The caller takes
// chunks itself from the start and never waits for a helper to be scheduled: on a busy machine a
// new thread may not run for milliseconds, and a fixed share of the work given to it would hold
// the answer back that long. A helper that starts late finds nothing left and ends on its own.
#include "projects/project_store_internal.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace project_store {

namespace {

// What the caller and its helpers share; helpers hold it past the caller's return.
struct Shared {
    explicit Shared(std::size_t count, const std::function<void(std::size_t)>& run) : chunks(count), work(&run) {}

    // Runs chunks until none is left to take.
    void RunChunks()
    {
        for (std::size_t chunk = next.fetch_add(1); chunk < chunks; chunk = next.fetch_add(1)) {
            // `work` lives on the caller's stack; the caller waits until every chunk taken has run.
            (*work)(chunk);
            if (done.fetch_add(1) + 1 == chunks)
                done.notify_all();
        }
    }

    const std::size_t chunks;
    const std::function<void(std::size_t)>* const work;
    std::atomic<std::size_t> next {0};
    std::atomic<std::size_t> done {0};
};

}  // namespace

void ShareOut(std::size_t chunks, std::size_t helpers, const std::function<void(std::size_t)>& work)
{
    if (chunks == 0)
        return;
    const auto shared = std::make_shared<Shared>(chunks, work);
    for (std::size_t h = 0; h < helpers && h + 1 < chunks; ++h) {
        try {
            std::thread([shared] { shared->RunChunks(); }).detach();
        } catch (const std::system_error&) {
            break;
        }
    }
    shared->RunChunks();
    for (std::size_t done = shared->done.load(); done < chunks; done = shared->done.load())
        shared->done.wait(done);
}

}  // namespace project_store
