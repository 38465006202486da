// Loose file names for the open tool: cleaning an argument (quotes, columns copied from a folder
// listing), turning a query into words without filler words, and ranking the names that hold
// every word. Only EnumerateDirectoryEntryNames touches the file system.
#pragma once

#include <string>
#include <vector>

// Trimmed, and one enclosing pair of matching quotes removed.
std::string StripMatchingQuotes(const std::string& text);

// The argument without quotes, surrounding blanks and the mode, date, time and length columns
// of a row copied from a `pwsh` Get-ChildItem listing (Mode, LastWriteTime, Length, Name).
std::string StripCopiedPowerShellListingColumns(const std::string& text);

// Lower-case ASCII letters and digits, one space between runs.
std::string NormalizeForFuzzyText(const std::string& text);

// The query's words without stop words (all of them when every word is one).
std::vector<std::string> TokenizeFuzzyQuery(const std::string& query);

// Positions in `names` of at most five names whose last component holds every query word,
// shortest normalised name first.
std::vector<size_t> FuzzyMatchBasenames(const std::string& query, const std::vector<std::string>& names);

// Appends the folder's entry names (unsorted, "." and ".." left out); false when the folder
// cannot be read.
bool EnumerateDirectoryEntryNames(const std::string& folder, std::vector<std::string>& names);
