// Reader of a zip archive's central directory records (little-endian fixed layouts).
#include "projects/skill_zip_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace skill_zip {

namespace {

// Finds the end record in the tail of a zip file, takes the entry count and the directory offset
// from it, and then hands out the central records one by one. Open must succeed before Next is
// called, because it sets the count and offset that Next works through. UnixFileType needs only a
// filled record and touches no file.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kMaxComment = 65535;

std::uint16_t U16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift; a byte of 0x80 or more shifted by 24 as a
// plain int would run into the sign bit.
std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t U64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

}  // namespace

CentralDirectory::~CentralDirectory()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

// Seeks from the start on every call and leaves the stream just behind the bytes read, which Next
// relies on for the name.
bool CentralDirectory::Read(std::uint64_t offset, void* data, std::size_t size)
{
    return ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(data, 1, size, file_) == size;
}

bool CentralDirectory::Open(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr || ::fseeko(file_, 0, SEEK_END) != 0)
        return false;
    const off_t end = ::ftello(file_);
    if (end < static_cast<off_t>(kEndSize))
        return false;
    const std::uint64_t size = static_cast<std::uint64_t>(end);
    // The end record with the longest possible comment takes 65557 bytes; a shorter file is read
    // whole.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
    std::vector<unsigned char> tail(tail_size);
    if (!Read(size - tail_size, tail.data(), tail.size()))
        return false;
    // The end record is the last signature from which the comment reaches the end of the file.
    for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
        const unsigned char* p = tail.data() + at;
        // The length test passes over signature bytes that merely occur inside a comment: in a
        // tail of 122 bytes, a match at 90 counts only with a comment length of 10.
        if (U32(p) != kEndSignature || at + kEndSize + U16(p + 20) != tail_size)
            continue;
        const std::uint64_t end_offset = size - tail_size + at;
        count_ = U16(p + 10);
        const std::uint64_t cd_size = U32(p + 12);
        offset_ = U32(p + 16);
        // A field filled with ones means that the real value is in the zip64 end record, which is
        // found through the 20-byte locator directly before this record.
        if (count_ == 0xFFFF || offset_ == 0xFFFFFFFFu || cd_size == 0xFFFFFFFFu) {
            unsigned char locator[20];
            unsigned char record[56];
            if (end_offset < sizeof locator || !Read(end_offset - sizeof locator, locator, sizeof locator) ||
                U32(locator) != kZip64LocatorSignature || !Read(U64(locator + 8), record, sizeof record) ||
                U32(record) != kZip64EndSignature)
                return false;
            count_ = U64(record + 32);
            offset_ = U64(record + 48);
            return true;
        }
        // Data placed before the archive (a self-extracting stub) shifts every offset.
        unsigned char signature[4];
        // With a stub of 1000 bytes, a stored offset of 5000, a directory of 300 bytes and the end
        // record at 6300, the directory is found at 6000. The size comparison keeps the
        // subtraction from wrapping.
        if ((!Read(offset_, signature, 4) || U32(signature) != kCentralSignature) && end_offset >= cd_size)
            offset_ = end_offset - cd_size;
        return true;
    }
    return false;
}

bool CentralDirectory::Next(CentralRecord& record)
{
    if (file_ == nullptr || read_ >= count_)
        return false;
    unsigned char head[kCentralSize];
    if (!Read(offset_, head, sizeof head) || U32(head) != kCentralSignature)
        return false;
    const std::size_t name_size = U16(head + 28);
    const std::size_t extra_size = U16(head + 30);
    const std::size_t comment_size = U16(head + 32);
    record.name.assign(name_size, '\0');
    if (name_size > 0 && std::fread(record.name.data(), 1, name_size, file_) != name_size)
        return false;
    record.made_by_system = head[5];
    record.external_attributes = U32(head + 38);
    // The extra field and comment are skipped unread, as the next call seeks anyway. The record
    // counts only now, so a damaged one leaves Complete false.
    offset_ += kCentralSize + name_size + extra_size + comment_size;
    ++read_;
    return true;
}

unsigned UnixFileType(const CentralRecord& record)
{
    constexpr unsigned kMsDos = 0;
    // OpenVMS, Unix, Atari ST, Acorn RISC OS, BeOS and Tandem store a Unix mode.
    constexpr unsigned kWithMode[] = {2, 3, 5, 13, 16, 17};
    // The mode is in the upper half: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000 mark a
    // symbolic link.
    const unsigned mode = record.external_attributes >> 16;
    const bool with_mode = std::find(std::begin(kWithMode), std::end(kWithMode), record.made_by_system) !=
                           std::end(kWithMode);
    // Some Unix archivers record themselves as MS-DOS but still store the mode.
    if (with_mode || (record.made_by_system == kMsDos && mode != 0))
        return mode & S_IFMT;
    return 0;
}

}  // namespace skill_zip
