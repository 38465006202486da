// Skill authoring texts: the control phrases a user types during a Skill design session, the
// split of the Skill Draft Builder's reply, and the names derived from a SKILL.md path.
// Byte-wise, ASCII-only case folding, no state.
#pragma once

#include <string>

// Lines that enclose an optional Python helper in the builder's reply.
extern const char* const kSkillPythonHelperBeginMarker;
extern const char* const kSkillPythonHelperEndMarker;

struct VtSkillDraftBuilderPayload {
    std::string skill_md;
    std::string python_helper;  // empty when the reply has none
    bool malformed = false;     // a begin marker without its end marker
};

bool VtSkillAuthoringInputCancelsSetup(const std::string& input);
bool VtSkillAuthoringInputRequestsDraft(const std::string& input);
// A short yes right after the assistant offered to draft the Skill.
bool VtSkillAuthoringInputConfirmsDraftPrompt(const std::string& input, const std::string& last_assistant);

// Has a heading and the four sections of a Skill contract.
bool VtLooksLikeSkillMarkdown(const std::string& text);
bool VtSkillMarkdownRequestsPythonHelper(const std::string& text);

// Text with one surrounding Markdown code fence removed (its language tag too), else as is.
std::string VtStripOptionalMarkdownFence(const std::string& text);
VtSkillDraftBuilderPayload VtParseSkillDraftBuilderPayload(const std::string& reply);

// The folder holding a SKILL.md, and its reserved helper "<folder>/scripts/<folder>.py", with
// the path's own separator; empty when the path has no folder part.
std::string VtSkillFolderNameFromContractPath(const std::string& path);
std::string VtSkillPythonHelperPathFromContractPath(const std::string& path);
