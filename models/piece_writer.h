// Writes a download's pieces on a thread of its own, so that reading the next piece from the
// network overlaps with writing (and hashing) the last one. At most `slots` pieces are held, so
// memory stays fixed whatever the file's size. Buffers start on a 4096-byte boundary, so whole
// ones can go to disk around the page cache without a copy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt_model_download {

class PieceWriter {
public:
    // Called on the writer thread for each piece, in order; false stops the writing for good.
    using WriteFn = std::function<bool(const char* data, size_t size)>;

    PieceWriter(WriteFn write, size_t pieceBytes, size_t slots);
    // Drops the pieces not yet written and waits for the thread.
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    size_t PieceBytes() const { return pieceBytes_; }
    // A buffer of PieceBytes() to fill; waits while every buffer is queued. Null once a write
    // failed.
    char* Acquire();
    // Queues `size` bytes of a buffer from Acquire for writing.
    void Submit(char* buffer, size_t size);
    // Waits until every queued piece is written; false when a write failed.
    bool Finish();

private:
    void Run();

    struct FreeAligned {
        void operator()(char* p) const;
    };

    WriteFn write_;
    size_t pieceBytes_;
    std::vector<std::unique_ptr<char, FreeAligned>> storage_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char*> free_;
    std::deque<std::pair<char*, size_t>> queued_;
    bool writing_ = false;
    bool failed_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vt_model_download
