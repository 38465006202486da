// The user's Notes folder: where it lives, which files count as notes, and the one-line-per-file
// index of it that every agent system prompt carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One notes file.
struct NoteFileInfo {
    // The file name, or "<subfolder>/<file name>" for a file one folder down.
    std::string relative_name;
    std::string full_path;
    // 0 when the size cannot be read.
    uint64_t size_bytes = 0;
    // Last-write time in nanoseconds, taken with the size; 0 when unknown.
    int64_t mtime_ns = 0;
};

// The user root folder ("Vantorell" in the home folder, else in the documents folder).
std::string GetVantorellUserRootDir();
// "Notes" in the user root; created only by notes_append.
std::string GetNotesRootDir();
// The older single-file store, "NOTES.md" in the user root; never written.
std::string GetLegacyNotesPath();

// The notes files: the ".md" files directly in the Notes folder, then those of each first-level
// subfolder (subfolders in byte order), each run sorted by name without regard to ASCII case.
// Names starting with "." are skipped. Empty when the folder is missing or unreadable.
std::vector<NoteFileInfo> ListNoteFiles();
// The same names without sizes and times (both 0): a file is examined only when its folder's
// listing does not tell whether it is a regular file.
std::vector<NoteFileInfo> ListNoteNames();

// Whether the index of `files` is the per-subfolder summary whatever the files hold: even the
// shortest line each file could have passes the full listing's 2048 bytes. The text of a file in
// a subfolder then never reaches the index, only its name.
bool NotesIndexSummarizedByNames(const std::vector<NoteFileInfo>& files);
// A file one folder down ("<subfolder>/<file name>").
bool IsNestedNote(const NoteFileInfo& file);

// The "User notes" block of the system prompt for `files` (every line ends with LF); a folder
// whose file lines pass 2048 bytes is summarised per subfolder.
std::string BuildNotesIndexBlock(const std::vector<NoteFileInfo>& files);
// The same for the folder as it is now.
std::string BuildNotesIndexBlock();
