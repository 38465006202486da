#include "tools/memory/notes_prompt_guidance.h"

std::string NotesAgentPromptGuidance()
{
    return "Notes (cross-conversation memory):\n"
           "- The user's Notes folder holds small Markdown files, one subject per file. Its path and a one-line index "
           "of every file are in the \"User notes\" section at the end of this prompt; only that index is loaded. "
           "Read a note with read and its full path, and only when the task needs it.\n"
           "- Check the notes first when the user references their notes, uses a possessive handle without context "
           "(\"my server\", \"our repo\"), or asks about their code, projects or saved locations, and once when ls or "
           "read come back empty for a likely path. Never check them for greetings.\n"
           "- Save ONLY on an explicit request. notes_append saves one short fact (at most 300 characters and 3 lines) "
           "to paths.md, or to another existing notes file named on a first argument line \"file: <name>.md\". Longer "
           "material goes into its own notes file at most one subfolder deep, created with write and starting with a "
           "frontmatter block: \"---\", a \"description:\" line, \"---\".\n"
           "- To correct a fact, edit its line in its file instead of appending. Do not save conversation summaries; "
           "repeatable procedures belong in a Skill.\n";
}
