// The folder listings the model saw most recently in the open conversation (ls blocks, and
// Get-ChildItem listings in older conversations), so that the open tool can match the loose
// names it is given against them.
#pragma once

#include <string>
#include <vector>

class ChatHistory;

struct LsListing {
    // Absolute path of the listed folder.
    std::string folder;
    // Entry names in listing order; relative paths with "/" for a recursive search.
    std::vector<std::string> names;
};

struct PowerShellGciSpec {
    std::string path;
    std::string filter;
    bool recurse = false;
};

// At most `max_count` listings, newest first.
std::vector<LsListing> CollectRecentLsListings(const ChatHistory& history, const std::string& cwd, size_t max_count);

// True when the command is a Get-ChildItem, gci or dir listing; fills `spec`.
bool ExtractGetChildItemSpec(const std::string& command, PowerShellGciSpec& spec);

// Relative paths below `folder` whose names match the wildcard pattern (case ignored), at most
// 500, at most 64 levels deep and 20000 folders visited. False when the search could not run.
bool EnumerateDirectoryEntryNamesRecursiveFiltered(const std::string& folder, const std::string& pattern,
                                                   std::vector<std::string>& names);
