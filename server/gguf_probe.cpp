// The GGUF metadata walk behind the multi-token-prediction decision. Values are passed over by
// seeking, never read into memory, so a huge token list costs no more than its string headers;
// the walk ends with the model's own section, and the strings it walks are capped in total.
#include "server/gguf_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "app/base/atomic_file.h"
#include "app/base/background_work.h"

namespace {

constexpr uint64_t kMaxPairs = 4096;
constexpr uint64_t kMaxKeyLength = 65535;
constexpr uint64_t kMaxStringLength = 67108864;
constexpr uint64_t kMaxFixedElements = 67108864;
constexpr uint64_t kMaxNestedElements = 2097152;
// Strings and arrays inside arrays, over the whole walk: twice the largest list one array may hold.
constexpr uint64_t kMaxWalkedElements = 2 * kMaxNestedElements;
constexpr uint64_t kMaxArchitectureLength = 256;
constexpr int kMaxArrayDepth = 3;
constexpr const char kKeySuffix[] = ".nextn_predict_layers";
constexpr const char kArchitectureKey[] = "general.architecture";

enum : uint32_t { kString = 8, kArray = 9 };

// Size of a fixed-size value type, 0 for strings, arrays and unknown types.
uint64_t FixedSize(uint32_t type)
{
    switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
    }
}

// Reads a file front to back through a buffer of its own; skips move the position without
// reading what they pass.
class Reader {
public:
    // Only a regular file is opened: a pipe under a model's name would hold the walk for ever.
    explicit Reader(const std::string& path) : fd_(vt::OpenRegularFile(path))
    {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<uint64_t>(st.st_size);
    }
    ~Reader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Read(void* out, uint64_t count)
    {
        auto* bytes = static_cast<unsigned char*>(out);
        while (count > 0) {
            if (begin_ == end_ && !Fill())
                return false;
            const uint64_t take = std::min<uint64_t>(count, end_ - begin_);
            std::memcpy(bytes, buffer_ + begin_, take);
            begin_ += take;
            bytes += take;
            count -= take;
        }
        return true;
    }

    template <typename T>
    bool ReadLe(T& value)
    {
        unsigned char bytes[sizeof(T)];
        if (!Read(bytes, sizeof(T)))
            return false;
        uint64_t v = 0;
        for (size_t i = sizeof(T); i-- > 0;)
            v = (v << 8) | bytes[i];
        value = static_cast<T>(v);
        return true;
    }

    // Moves forward; true only when another byte can still be read after the skip.
    bool Skip(uint64_t count)
    {
        const uint64_t here = Position();
        if (count >= size_ || here + count >= size_)
            return false;
        if (count <= end_ - begin_) {
            begin_ += count;
            return true;
        }
        file_at_ = here + count;
        begin_ = end_ = 0;
        return true;
    }

private:
    uint64_t Position() const { return file_at_ - (end_ - begin_); }

    bool Fill()
    {
        if (fd_ < 0)
            return false;
        ssize_t got;
        do {
            got = ::pread(fd_, buffer_, sizeof(buffer_), static_cast<off_t>(file_at_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return false;
        file_at_ += static_cast<uint64_t>(got);
        begin_ = 0;
        end_ = static_cast<uint64_t>(got);
        return true;
    }

    int fd_;
    uint64_t size_ = 0;
    uint64_t file_at_ = 0;  // the file offset just past the buffered bytes
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    unsigned char buffer_[65536];
};

class Walk {
public:
    explicit Walk(const std::string& path) : in_(path) {}

    int LayerCount()
    {
        char magic[4];
        uint32_t version = 0;
        uint64_t tensors = 0, pairs = 0;
        if (!in_.Read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0 || !in_.ReadLe(version) ||
            (version != 2 && version != 3) || !in_.ReadLe(tensors) || !in_.ReadLe(pairs) || pairs > kMaxPairs)
            return 0;
        const size_t suffixLength = sizeof(kKeySuffix) - 1;
        std::string key;
        std::string section;  // "<architecture>." once the architecture is known
        bool inSection = false;
        for (uint64_t i = 0; i < pairs; ++i) {
            uint64_t keyLength = 0;
            if (!in_.ReadLe(keyLength) || keyLength == 0 || keyLength > kMaxKeyLength)
                return 0;
            key.resize(keyLength);
            uint32_t type = 0;
            if (!in_.Read(key.data(), keyLength) || !in_.ReadLe(type))
                return 0;
            if (key.size() >= suffixLength && key.compare(key.size() - suffixLength, suffixLength, kKeySuffix) == 0)
                return ReadLayerCount(type);
            // The model's keys come together; past them no key of its own can follow.
            const bool sectionKey = !section.empty() && key.starts_with(section);
            if (inSection && !sectionKey)
                return 0;
            inSection = sectionKey;
            if (section.empty() && key == kArchitectureKey && type == kString) {
                if (!ReadArchitecture(section))
                    return 0;
                continue;
            }
            if (!SkipValue(type, 0))
                return 0;
        }
        return 0;
    }

private:
    bool ReadArchitecture(std::string& section)
    {
        uint64_t length = 0;
        if (!in_.ReadLe(length) || length > kMaxStringLength)
            return false;
        if (length > kMaxArchitectureLength || length == 0)
            return length == 0 || in_.Skip(length);
        section.resize(length);
        if (!in_.Read(section.data(), length))
            return false;
        section += '.';
        return true;
    }

    bool SkipValue(uint32_t type, int depth)
    {
        if (const uint64_t size = FixedSize(type))
            return in_.Skip(size);
        if (type == kString) {
            uint64_t length = 0;
            if (!in_.ReadLe(length) || length > kMaxStringLength)
                return false;
            return length == 0 || in_.Skip(length);
        }
        if (type != kArray || depth > kMaxArrayDepth)
            return false;
        uint32_t elementType = 0;
        uint64_t count = 0;
        if (!in_.ReadLe(elementType) || !in_.ReadLe(count))
            return false;
        if (const uint64_t size = FixedSize(elementType)) {
            if (count > kMaxFixedElements)
                return false;
            return count == 0 || in_.Skip(count * size);
        }
        if (elementType != kString && elementType != kArray)
            return false;
        if (count > kMaxNestedElements || count > kMaxWalkedElements - walked_)
            return false;
        walked_ += count;
        for (uint64_t i = 0; i < count; ++i)
            if (!SkipValue(elementType, depth + 1))
                return false;
        return true;
    }

    // The decisive value: integer types only, as an unsigned number of their width (a signed
    // 8-bit value sign-extended first); anything else or above 64 answers 0.
    int ReadLayerCount(uint32_t type)
    {
        uint64_t value = 0;
        switch (type) {
        case 0: { uint8_t v; if (!in_.ReadLe(v)) return 0; value = v; break; }
        case 1: { uint8_t v; if (!in_.ReadLe(v)) return 0; value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v))); break; }
        case 2: case 3: { uint16_t v; if (!in_.ReadLe(v)) return 0; value = v; break; }
        case 4: case 5: { uint32_t v; if (!in_.ReadLe(v)) return 0; value = v; break; }
        case 10: case 11: { uint64_t v; if (!in_.ReadLe(v)) return 0; value = v; break; }
        default: return 0;
        }
        return value <= 64 ? static_cast<int>(value) : 0;
    }

    Reader in_;
    uint64_t walked_ = 0;
};

// A file as the answers remember it: a changed file is walked again.
using FileKey = std::tuple<std::string, uint64_t, int64_t, int64_t>;

bool KeyOf(const std::string& path, FileKey& key)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    key = {path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
           static_cast<int64_t>(st.st_mtim.tv_nsec)};
    return true;
}

// Answers of walks that ended, and the walks still running, for this process.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<FileKey, int> known;
    std::map<FileKey, bool> running;
};

Answers& SharedAnswers()
{
    static Answers* answers = new Answers;  // never destroyed: a walk may end after exit began
    return *answers;
}

}  // namespace

bool HasGgufMagic(const std::string& path)
{
    // A pipe named like a model is none, and is never waited on.
    const int fd = vt::OpenRegularFile(path);
    if (fd < 0)
        return false;
    char magic[4];
    const bool model = ::pread(fd, magic, sizeof magic, 0) == sizeof magic && std::memcmp(magic, "GGUF", 4) == 0;
    ::close(fd);
    return model;
}

int GgufNextnPredictLayers(const std::string& path)
{
    return Walk(path).LayerCount();
}

int GgufNextnPredictLayersWithin(const std::string& path, std::chrono::milliseconds wait)
{
    FileKey key;
    if (!KeyOf(path, key))
        return 0;
    Answers& answers = SharedAnswers();
    std::unique_lock lock(answers.mutex);
    if (const auto known = answers.known.find(key); known != answers.known.end())
        return known->second;
    if (!answers.running[key]) {
        answers.running[key] = true;
        const bool started = vt::StartBackgroundThread([key, path] {
            const int layers = GgufNextnPredictLayers(path);
            Answers& shared = SharedAnswers();
            std::lock_guard done(shared.mutex);
            shared.known[key] = layers;
            shared.running.erase(key);
            shared.changed.notify_all();
        });
        if (!started) {
            answers.running.erase(key);
            return 0;
        }
    }
    answers.changed.wait_for(lock, wait, [&] { return answers.known.count(key) != 0; });
    const auto known = answers.known.find(key);
    return known == answers.known.end() ? 0 : known->second;
}
