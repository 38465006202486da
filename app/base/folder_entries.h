// A folder's entries read straight from the kernel into the caller's buffer: no directory stream,
// so no lookup of the folder and no change of its flags before the first name.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstddef>

namespace vt {

// Calls `each(const dirent64&)` for every entry of the folder open as `fd` ("." and ".."
// included). False when the folder cannot be read; the entries before the failure were passed on.
template <typename Each>
bool ForEachFolderEntry(int fd, char* buffer, std::size_t size, Each&& each)
{
    while (true) {
        const ssize_t got = ::getdents64(fd, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            each(*entry);
        }
    }
}

}  // namespace vt
