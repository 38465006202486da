// The central directory of a zip archive read as stored: the entry names as raw bytes and the
// attributes of the system that made each entry. The toolkit's zip reader tidies names (a
// leading "/" or "./" disappears) and replaces the file type in the attributes, so the checks an
// untrusted archive needs are made on these records instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace skill_zip {

struct CentralRecord {
    std::string name;                 // raw bytes as stored
    unsigned made_by_system = 0;      // high byte of "version made by"
    std::uint32_t external_attributes = 0;
};

class CentralDirectory {
public:
    CentralDirectory() = default;
    ~CentralDirectory();
    CentralDirectory(const CentralDirectory&) = delete;
    CentralDirectory& operator=(const CentralDirectory&) = delete;

    // Finds the end record (zip64 too); false when the file is no zip archive.
    bool Open(const std::string& path);
    std::uint64_t EntryCount() const { return count_; }
    // The next record in directory order; false after the last one or on a damaged record.
    bool Next(CentralRecord& record);
    // Every record the end record announced has been read.
    bool Complete() const { return read_ == count_; }

private:
    bool Read(std::uint64_t offset, void* data, std::size_t size);

    std::FILE* file_ = nullptr;
    std::uint64_t count_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t offset_ = 0;
};

// The Unix file type bits (S_IFMT) of a record, 0 when the making system did not store them.
unsigned UnixFileType(const CentralRecord& record);

}  // namespace skill_zip
