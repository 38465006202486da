// The body of the notes_append tool: one short fact saved as a Markdown bullet in the user's
// Notes folder ("paths.md", or an existing notes file named on a first "file:" line).
#pragma once

#include <string>
#include <vector>

struct ToolContext;

// What the tool body answers; the tool framework copies it into the tool result.
struct NotesResult {
    std::vector<std::string> chips;
    // The bullet saved or found, with a final LF; empty on failure.
    std::string body;
    // Empty on success.
    std::string error;
    // "markdown" when `body` is set.
    std::string body_language;
};

// Saves the fact of `args` under the process-wide native file-change guard (only try-locked: a
// change in progress answers "blocked" at once). The file is replaced crash-safely and never
// half-written. The context is not consulted: the folder is always GetNotesRootDir().
NotesResult NotesAppend(const std::string& args, const ToolContext& context);

// The bullet of an entry: "- " + its first non-empty line, each further non-empty line on its own
// line indented by two spaces; no final LF.
std::string FormatBullet(const std::string& entry);
