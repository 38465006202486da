// Starter files of new Skills and project workflows.
#pragma once

#include <string>

namespace project_store {

// SKILL.md of a new Skill: frontmatter naming `folder_name`, headings for `display_name`.
std::string SkillContractTemplate(const std::string& folder_name, const std::string& display_name);
// WORKFLOW.md of a new workflow; an empty `script_name` leaves out the helper-script steps.
std::string WorkflowContractTemplate(const std::string& display_name, const std::string& script_name);
// The Python helper written beside a new workflow's WORKFLOW.md.
std::string WorkflowHelperScriptTemplate();

}  // namespace project_store
