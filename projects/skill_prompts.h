// Texts of the conversational design of a new Skill: the block that keeps the model in design
// mode, the brief of the design conversation, and the prompts of the Skill Draft Builder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SkillPromptBuilderInput {
    std::string skill_name;
    std::string skill_md_path;
    std::string helper_path;  // empty: no helper may ship
    std::string brief;
};

// One message of the design conversation as text.
struct SkillBriefMessage {
    std::string role;
    std::string content;
};

// `text` when it fits in `max_bytes`; else its head and tail around a middle-truncated marker
// (below 31 bytes only the head), never longer than `max_bytes` and never cut inside a UTF-8
// character.
std::string VtClipForPrompt(const std::string& text, std::size_t max_bytes);

// The design-session block of the system prompt, ending in a blank line.
std::string BuildSkillDesignSessionBlock(const std::string& skill_name, const std::string& skill_md_path);

// The user and assistant messages from `start_index` on, labelled, each clipped to 1800 bytes and
// the whole to 12000; empty when none has text.
std::string BuildSkillDesignBrief(const std::vector<SkillBriefMessage>& messages, std::size_t start_index);

std::string BuildSkillDraftBuilderSystemPrompt(const SkillPromptBuilderInput& input);
std::string BuildSkillDraftBuilderUserPrompt(const SkillPromptBuilderInput& input);
