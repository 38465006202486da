// What the agent prompts tell the model about the user's notes folder.
#pragma once

#include <string>

// The fixed paragraph on using the notes (five lines, each ending with a line feed). Its limits are
// those notes_append enforces.
std::string NotesAgentPromptGuidance();
