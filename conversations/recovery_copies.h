// Where the recovery copy of a conversation goes when the program must end without saving it: the
// data folder's "recovery" folder, or, when that one cannot take it (a full or read-only disk),
// the first of the runtime folder, the cache, /var/tmp and /tmp that can. The next start finds the
// copies in every one of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace recovery_copies {

// The folders a copy may go to, in order of preference. The data folder's comes first; the runtime
// folder ($XDG_RUNTIME_DIR) and the cache ($XDG_CACHE_HOME, else ~/.cache) get
// "Vantorell/recovery-<key>"; /var/tmp and /tmp (below $VANTORELL_TEST_SHARED_ROOT when a test run
// names one) get "vantorell-recovery-<uid>-<key>". The key names the data folder, so that copies
// made for another data folder of the same account are never offered here.
std::vector<std::string> Folders();
// The key of `dataFolder` in those names. The folders outside the data folder are shared by every
// data folder of the account (another home's, a test's).
std::string FolderKey(const std::string& dataFolder);

// True when `folder` is made ready to hold a copy: created owner-only when missing. A folder that
// is there already must be a real folder (not a link) of this user that no one else can enter.
bool Prepare(const std::string& folder);

// Writes the copy named `name` (a conversation file's name) into the first of `folders` (as
// Folders() gives them) where `write`, given the copy's path, succeeds. The path written; empty
// when no folder took it. A folder made for the attempt and left empty is removed again; the
// folders that did not take it go to `refused` when given. Reaches nothing but the file system:
// any thread may call it.
std::string WriteFirst(const std::vector<std::string>& folders, const std::string& name,
                       const std::function<bool(const std::string& path)>& write,
                       std::vector<std::string>* refused = nullptr);

// The copies ("chat_*.json") in every folder, newest first.
std::vector<std::string> List();

// True when `path` is not in the data folder's recovery folder but in one the system may empty
// (at logout, a restart or on its own schedule).
bool InTemporaryPlace(const std::string& path);

}  // namespace recovery_copies
