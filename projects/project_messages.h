// The texts the project commands write to the transcript and into message boxes.
#pragma once

#include <string>
#include <vector>

#include "projects/project_manager.h"

namespace project_messages {

std::string AlreadyAttached(const std::string& name, const std::string& root);
// The welcome of a project just created.
std::string Created(const std::string& name, const std::string& root);
// "Attached this chat to project: ..." with the counts of Sources files and workflows.
std::string Attached(const std::string& name, const std::string& root, int sources, int workflows);
std::string DeleteQuestion(const std::string& name, const std::string& root);
// Both roots name the same folder (compared in their normal form).
bool SameProjectRoot(const std::string& a, const std::string& b);
// The box after a move that skipped chats.
std::string MoveSummary(int moved, int skipped);
// "Added N file(s) to project Sources for: ..." with sizes and the skipped entries.
std::string AddedSources(const std::string& projectName, const std::string& sourcesFolder,
                         const std::vector<ProjectSourceInfo>& added, const std::vector<std::string>& skipped);
// The failure text of adding Sources, with the skipped entries.
std::string AddSourcesFailed(const std::string& error, const std::vector<std::string>& skipped);
// The message after a new workflow; `scriptPath` only with a script.
std::string WorkflowCreated(const std::string& projectName, const std::string& workflowPath, bool withScript,
                            const std::string& scriptPath);

}  // namespace project_messages
