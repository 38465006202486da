// The temporary file a model is downloaded into. A model is gigabytes written once and not read
// again soon, so it is written around the page cache where the file system allows it: copying it
// into fresh cache pages, and the kernel's throttling once gigabytes are dirty, cost more than the
// network read. Writes gather in an aligned buffer that goes to disk whole; the unaligned tail goes
// through the cache. Where direct writes are refused, everything goes through the cache.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vt_model_download {

class DownloadFile {
public:
    // Bytes gathered before a direct write (a multiple of the alignment).
    static constexpr size_t kGatherBytes = 1 << 20;
    // Covers the logical block size of any disk.
    static constexpr size_t kAlignment = 4096;

    explicit DownloadFile(std::string path);
    // Closes the file and removes it unless Keep() was called.
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Creates or truncates the file (mode 0644).
    bool Create();
    // Appends; bytes may stay gathered until the buffer is full or Flush. Whole buffers at an
    // address aligned to kAlignment, arriving when nothing is gathered, go to disk as they are.
    bool Write(const char* data, size_t size);
    // Writes every gathered byte.
    bool Flush();
    bool Sync();
    bool Close();
    void Keep() { keep_ = true; }
    const std::string& Path() const { return path_; }
    // Whether writes still go around the page cache.
    bool Direct() const { return direct_; }

private:
    struct FreeAligned {
        void operator()(char* p) const;
    };
    bool WriteOut(const char* data, size_t size);
    bool DropDirect();

    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
    bool direct_ = false;
    std::unique_ptr<char, FreeAligned> gather_;
    size_t gathered_ = 0;
};

}  // namespace vt_model_download
