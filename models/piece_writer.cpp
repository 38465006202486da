/*
 * Circulates a fixed set of buffers between a caller and a writer thread. Acquire takes a free
 * buffer, Submit queues it once filled, and Run passes it to the callback and frees it again. One
 * mutex guards the lists and flags, and one condition variable announces their changes. A failed
 * write is final: Acquire then returns null and Finish false.
 */
#include "models/piece_writer.h"

#include <cstdlib>
#include <new>

namespace vt_model_download {
namespace {

constexpr size_t kBufferAlignment = 4096;

}  // namespace

void PieceWriter::FreeAligned::operator()(char* p) const
{
    std::free(p);
}

PieceWriter::PieceWriter(WriteFn write, size_t pieceBytes, size_t slots)
    : write_(std::move(write)), pieceBytes_(pieceBytes)
{
    // aligned_alloc wants a multiple of the alignment: 5000 bytes become 8192.
    const size_t rounded = (pieceBytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    for (size_t i = 0; i < slots; ++i) {
        storage_.emplace_back(static_cast<char*>(std::aligned_alloc(kBufferAlignment, rounded)));
        if (!storage_.back())
            throw std::bad_alloc();
        free_.push_back(storage_.back().get());
    }
    // Started last, when the buffers it works with are in place.
    thread_ = std::thread([this] { Run(); });
}

PieceWriter::~PieceWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

char* PieceWriter::Acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
    if (failed_)
        return nullptr;
    char* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void PieceWriter::Submit(char* buffer, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.emplace_back(buffer, size);
    }
    changed_.notify_all();
}

bool PieceWriter::Finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue is already empty while the last piece is being written, hence `writing_`.
    changed_.wait(lock, [this] { return failed_ || (queued_.empty() && !writing_); });
    return !failed_;
}

void PieceWriter::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !queued_.empty(); });
        if (stop_)
            return;
        const auto [buffer, size] = queued_.front();
        queued_.pop_front();
        writing_ = true;
        // Released during the write, so the caller can go on acquiring and submitting.
        lock.unlock();
        const bool ok = write_(buffer, size);
        lock.lock();
        writing_ = false;
        free_.push_back(buffer);
        if (!ok) {
            failed_ = true;
            queued_.clear();
        }
        changed_.notify_all();
        if (failed_) {
            // Stays until the destructor asks it to stop; nothing more is written.
            changed_.wait(lock, [this] { return stop_; });
            return;
        }
    }
}

}  // namespace vt_model_download
