// Kept folder listings saved between runs, so that a new process's first look-up among the Skills
// costs one look at each folder rather than a read of each. A saved listing is used only while the
// folder's device, inode and change and status times are exactly those it was read with, the same
// test a listing kept in memory passes; a save that is damaged, cut short or from another version
// is ignored whole.
#include "projects/project_store_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/base/atomic_file.h"
#include "app/base/path_text.h"
#include "conversation/tool_staged_write.h"

namespace project_store {

namespace {

constexpr std::string_view kMagic = "vt-folder-listings 1\n";
constexpr std::string_view kEnd = "end\n";
// Linux file names are at most 255 bytes.
constexpr std::size_t kMaxName = 255;
// Larger saves are not ours to read.
constexpr off_t kMaxSavedBytes = 64 << 20;

void PutNumber(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads a text front to back; any read past its end makes it fail for good.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::uint64_t Number(int bytes)
    {
        if (!Has(static_cast<std::size_t>(bytes)))
            return 0;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(text_[at_ + i])) << (8 * i);
        at_ += static_cast<std::size_t>(bytes);
        return value;
    }
    std::string_view Bytes(std::size_t size)
    {
        if (!Has(size))
            return {};
        const std::string_view out = text_.substr(at_, size);
        at_ += size;
        return out;
    }
    bool Failed() const { return failed_; }
    bool AtEnd() const { return !failed_ && at_ == text_.size(); }

private:
    bool Has(std::size_t size)
    {
        failed_ = failed_ || text_.size() - at_ < size;
        return !failed_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// A name a folder's listing can hold: not empty, not hidden, no "/" and no NUL.
bool ListableName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxName && name.front() != '.' &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The whole file at `path` when it is a regular file of at most kMaxSavedBytes; else "".
std::string ReadSaved(const std::string& path)
{
    std::string text;
    if (path.empty() || vt::ReadWholeFile(path, text, kMaxSavedBytes) != 0)
        return {};
    return text;
}

}  // namespace

bool ReadSavedListings(std::size_t max_listings, std::vector<SavedListing>& out)
{
    return DecodeListings(ReadSaved(SavedListingsPath()), max_listings, out);
}

void WriteSavedListings(const std::vector<SavedListing>& listings)
{
    const std::string path = SavedListingsPath();
    // Only this user reads them: the names in the user's folders are theirs.
    if (!path.empty() && EnsureFolder(path.substr(0, path.rfind('/'))))
        tool_staged_write::AtomicReplaceFile(path, EncodeListings(listings), false, 0600);
}

std::string SavedListingsPath()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base = cache != nullptr && cache[0] == '/' ? cache : "";
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return {};
        base = vt_path::Join(home, ".cache");
    }
    return vt_path::Join(vt_path::Join(base, "vantorell"), "folder-listings");
}

std::string EncodeListings(const std::vector<SavedListing>& listings)
{
    // Sized first: a save of a few thousand listings grown step by step copies itself a dozen
    // times into fresh memory.
    std::size_t size = kMagic.size() + 4 + kEnd.size();
    for (const SavedListing& l : listings) {
        size += 4 * 8 + 1 + 4;
        for (const DirEntry& e : *l.entries)
            size += 1 + 2 + e.name.size();
    }
    std::string out;
    out.reserve(size);
    out += kMagic;
    PutNumber(out, listings.size(), 4);
    for (const SavedListing& l : listings) {
        PutNumber(out, l.stamp.dev, 8);
        PutNumber(out, l.stamp.ino, 8);
        PutNumber(out, static_cast<std::uint64_t>(l.stamp.mtime), 8);
        PutNumber(out, static_cast<std::uint64_t>(l.stamp.ctime), 8);
        PutNumber(out, l.unseen_saves, 1);
        PutNumber(out, l.entries->size(), 4);
        for (const DirEntry& e : *l.entries) {
            out.push_back(static_cast<char>(e.kind));
            PutNumber(out, e.name.size(), 2);
            out += e.name;
        }
    }
    out += kEnd;
    return out;
}

bool DecodeListings(std::string_view text, std::size_t max_listings, std::vector<SavedListing>& out)
{
    out.clear();
    Reader in(text);
    if (in.Bytes(kMagic.size()) != kMagic)
        return false;
    const std::uint64_t count = in.Number(4);
    if (count > max_listings)
        return false;
    std::vector<SavedListing> listings;
    listings.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count && !in.Failed(); ++i) {
        SavedListing l;
        l.stamp.dev = in.Number(8);
        l.stamp.ino = in.Number(8);
        l.stamp.mtime = static_cast<std::int64_t>(in.Number(8));
        l.stamp.ctime = static_cast<std::int64_t>(in.Number(8));
        l.unseen_saves = static_cast<std::uint8_t>(in.Number(1));
        const std::uint64_t entries = in.Number(4);
        // Each entry takes three bytes at least: a count past the rest of the text is a lie.
        if (entries > text.size() / 3)
            return false;
        auto list = std::make_shared<std::vector<DirEntry>>();
        list->reserve(static_cast<std::size_t>(entries));
        for (std::uint64_t e = 0; e < entries && !in.Failed(); ++e) {
            const std::uint64_t kind = in.Number(1);
            const std::string_view name = in.Bytes(static_cast<std::size_t>(in.Number(2)));
            if (in.Failed() || kind > DirEntry::kOther || !ListableName(name))
                return false;
            list->push_back({std::string(name), static_cast<DirEntry::Kind>(kind)});
        }
        l.entries = std::move(list);
        listings.push_back(std::move(l));
    }
    if (in.Bytes(kEnd.size()) != kEnd || !in.AtEnd())
        return false;
    out = std::move(listings);
    return true;
}

}  // namespace project_store
