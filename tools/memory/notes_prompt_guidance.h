// What the agent prompts tell the model about the user's notes folder.
#pragma once

#include <string>

// A fixed multi-line text headed "Notes (cross-conversation memory):", ending with a line feed.
std::string NotesAgentPromptGuidance();
