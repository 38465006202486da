/*
 * Writes a download sequentially to a file, with O_DIRECT while the file system accepts it and
 * through the page cache afterwards. Write fills the gather buffer or passes whole aligned blocks
 * on, and WriteOut does the system calls and may switch direct mode off midway. The order is
 * Create, Write, Flush, Sync, Close, then Keep; neither Sync nor Close writes gathered bytes, so
 * skipping Flush loses the tail.
 */
#include "models/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace vt_model_download {

// aligned_alloc wants a size that is a multiple of the alignment, and direct writes want whole
// blocks.
static_assert(DownloadFile::kGatherBytes % DownloadFile::kAlignment == 0);

void DownloadFile::FreeAligned::operator()(char* p) const
{
    std::free(p);
}

DownloadFile::DownloadFile(std::string path) : path_(std::move(path)) {}

DownloadFile::~DownloadFile()
{
    Close();
    if (!keep_ && !path_.empty())
        ::unlink(path_.c_str());
}

bool DownloadFile::Create()
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    gather_.reset(static_cast<char*>(std::aligned_alloc(kAlignment, kGatherBytes)));
    if (gather_)
        fd_ = ::open(path_.c_str(), kFlags | O_DIRECT, 0644);
    // Still negative if the buffer could not be allocated or O_DIRECT was refused; the plain open
    // follows in both cases.
    direct_ = fd_ >= 0;
    if (fd_ < 0)
        fd_ = ::open(path_.c_str(), kFlags, 0644);
    return fd_ >= 0;
}

bool DownloadFile::DropDirect()
{
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    direct_ = false;
    return true;
}

bool DownloadFile::WriteOut(const char* data, size_t size)
{
    // write may take only part of the data, so the loop continues from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A file system that takes the flag but not the write: on through the cache.
            if (errno == EINVAL && direct_ && DropDirect())
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool DownloadFile::Write(const char* data, size_t size)
{
    if (fd_ < 0)
        return false;
    // The file ends on a whole buffer here, so whole aligned buffers need no copy.
    if (direct_ && gathered_ == 0 && size >= kGatherBytes && reinterpret_cast<uintptr_t>(data) % kAlignment == 0) {
        // With 2.5 MiB, 2 MiB go straight to disk and 0.5 MiB is gathered below.
        const size_t whole = size - size % kGatherBytes;
        if (!WriteOut(data, whole))
            return false;
        data += whole;
        size -= whole;
    }
    while (direct_ && size > 0) {
        const size_t take = std::min(size, kGatherBytes - gathered_);
        std::memcpy(gather_.get() + gathered_, data, take);
        gathered_ += take;
        data += take;
        size -= take;
        if (gathered_ == kGatherBytes) {
            // Emptied first, so a later Flush does not write this block twice.
            gathered_ = 0;
            if (!WriteOut(gather_.get(), kGatherBytes))
                return false;
        }
    }
    // Reached with bytes left once direct mode is off, possibly in mid-loop.
    return size == 0 || WriteOut(data, size);
}

bool DownloadFile::Flush()
{
    if (fd_ < 0)
        return false;
    if (gathered_ == 0)
        return true;
    // The tail is no whole block: it goes through the cache.
    if (direct_ && !DropDirect())
        return false;
    const size_t size = gathered_;
    gathered_ = 0;
    return WriteOut(gather_.get(), size);
}

bool DownloadFile::Sync()
{
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool DownloadFile::Close()
{
    if (fd_ < 0)
        return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

}  // namespace vt_model_download
