// What an account that runs as root may read without asking: only what an ordinary account could.
// Root reads every file; outside the chat's folders, a file others may not read, or one below a
// folder others may not enter (another account's home, /etc/ssl/private, /root, a shadow backup
// in /var/backups), is the system's or another account's, and a read of it asks first.
#pragma once

#include <string>
#include <vector>

struct stat;

namespace root_reach {

// Whether this program runs as root (its effective user id is 0).
bool RunningAsRoot();

// Whether others may read the entry whose status is `st` (a folder: list and enter it).
bool OthersMayRead(const struct stat& st);

// Whether others may reach the resolved absolute `path`: every folder on the way lets them enter,
// and the entry itself lets them read it. A path that does not exist counts by its existing part.
bool OthersMayReach(const std::string& path);

// The reason a read of the resolved `path` asks first: empty unless running as root, `path` lies
// in none of `folders` (the chat's) and others may not reach it.
std::string AskReason(const std::string& path, const std::vector<std::string>& folders);

}  // namespace root_reach
