// Work over many folders shared between the calling thread and a few helpers. The caller takes
// chunks itself from the start and never waits for a helper to be scheduled: on a busy machine a
// new thread may not run for milliseconds, and a fixed share of the work given to it would hold
// the answer back that long. A helper that starts late finds nothing left and ends on its own.
#include "projects/project_store_internal.h"

#include <algorithm>

#include "app/base/background_work.h"

namespace project_store {

ChunkWork::ChunkWork(std::size_t chunks, std::function<void(std::size_t)> work)
    : chunks_(chunks), work_(std::move(work))
{
}

void ChunkWork::StartHelpers(const std::shared_ptr<ChunkWork>& self, std::size_t helpers)
{
    for (std::size_t h = 0; h < helpers && h + 1 < self->chunks_; ++h) {
        // A helper holds the work past every other taker's return; it runs a chunk only while
        // one is left, which every taker waits for.
        if (!vt::StartBackgroundThread([self] { self->RunChunks(); }))
            break;
    }
}

std::size_t ChunkWork::Taken() const
{
    return std::min(next_.load(), chunks_);
}

void ChunkWork::RunChunks()
{
    for (std::size_t chunk = next_.fetch_add(1); chunk < chunks_; chunk = next_.fetch_add(1)) {
        work_(chunk);
        if (done_.fetch_add(1) + 1 == chunks_)
            done_.notify_all();
    }
}

void ChunkWork::TakePart()
{
    RunChunks();
    for (std::size_t done = done_.load(); done < chunks_; done = done_.load())
        done_.wait(done);
}

void ShareOut(std::size_t chunks, std::size_t helpers, const std::function<void(std::size_t)>& work)
{
    if (chunks == 0)
        return;
    // `work` outlives every chunk: this call returns only when each has run.
    const auto shared = std::make_shared<ChunkWork>(chunks, [&work](std::size_t chunk) { work(chunk); });
    ChunkWork::StartHelpers(shared, helpers);
    shared->TakePart();
}

}  // namespace project_store
