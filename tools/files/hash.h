// The hash tool: SHA-256 and size of a file, optionally compared with an expected digest or a
// second file, answered with a "Match: " line the model can quote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "conversation/records/tool_records.h"
#include "tools/files/tool_results.h"

class OtherNames;

namespace tool_hash {

struct Args {
    std::string path;
    // An expected digest or a second path; may be empty.
    std::string second;
};

// Line 1 the path, line 2 the second text; on one line, a trailing word of 32 or more hex digits
// is the second text.
Args ParseArgs(const std::string& text);

// Trimmed, one pair of matching quotes removed, trimmed again.
std::string Unquote(const std::string& text);

// Streams the (resolved) file through SHA-256 with one 1 MiB buffer. False with `error` set
// when it cannot be opened or read; `bytes` then counts what was read. `names` reaches the other
// names of a file that has them.
bool HashFileAt(const std::string& path, std::string& digest, uint64_t& bytes, std::string& error,
                OtherNames* names = nullptr);

// Reads the first `size` bytes of the open regular file `fd` into `dest` and digests them while
// they arrive (the reading overlaps the digest). Returns how many bytes were read: fewer than
// `size` after a read error or when the file became shorter; `digest` covers those bytes.
size_t ReadAndDigest(int fd, char* dest, size_t size, std::string& digest);

}  // namespace tool_hash

HashResult HashFile(const std::string& arg, const ToolContext& ctx);
