/*
 * Supplies the fixed instructions on notes that go into agent prompts. They tell the model when to
 * look at the notes, when it may save, and which tool fits: notes_append for one short fact, write
 * for longer material, edit for a correction.
 */
#include "tools/memory/notes_prompt_guidance.h"

std::string NotesAgentPromptGuidance()
{
    // The adjacent literals join into one string, so a paragraph breaks only at "\n" and each
    // piece carries its own trailing space. Several statements mirror code and must change with
    // it: "one subfolder deep" matches ListNotes, which does not go further down, and the
    // "description:" line is what DescriptionOf looks for. The folder path is left to the block
    // made by BuildNotesIndexBlock.
    return "Notes (cross-conversation memory):\n"
           "  The user's notes are small markdown files in their Notes folder, one subject per file. The folder path "
           "and a one-line index of every file are in the 'User notes' section at the end of this prompt. Only the "
           "index is loaded: open a notes file with read, using its full path (folder + file name), only when the "
           "task needs it.\n"
           "  Check notes first when: the user references their notes or asks whether you remember something; the "
           "user uses a possessive handle you have no context for (\"my LISA workflow\", \"the mac mini share\", \"my "
           "work folder\"); or the user asks about their code, projects, or saved locations (\"my repo\", \"my movies "
           "folder\") -- read the matching file (usually paths.md) before ls or guessing paths. Also check notes once "
           "when ls/read comes back empty for a likely path, before asking the user. Skip notes for greetings and "
           "casual chat.\n"
           "  Save ONLY when the user explicitly asks (\"save this to notes\", \"remember that\", \"from now on my X "
           "is Y\"). notes_append saves one short fact (at most 300 characters, 3 lines) -- a path, name, handle, or "
           "preference -- to paths.md, or to another existing notes file named on a first args line 'file: "
           "<name>.md'. It refuses longer text. Longer material (setup history, project details, procedures) goes in "
           "its own notes file, at most one subfolder deep (for example workstation/setup-log.md or "
           "projects/<project>.md), created with write and starting with a frontmatter block: a line ---, a line "
           "description: <one line saying what the file covers>, then a line ---. The index picks up new files and "
           "descriptions automatically.\n"
           "  To correct or remove a saved fact, edit that line in its file -- never append a correction. Never save "
           "conversation summaries or session reports. Repeatable multi-step procedures belong in a Skill, not in "
           "notes.\n";
}
