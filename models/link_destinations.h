// Where a model file added from a link goes. In the default models location every model lives
// in a folder of its own and a companion file (vision projector, draft) sits beside the model
// it belongs to; with a models-folder override files are saved loose.
#pragma once

#include <string>
#include <vector>

#include "server/server_manager.h"

// The destination of a link's file: loose with an override or for a companion file, else in
// the first free model folder "<name>", "<name> (2)", ... "<name> (99)", else loose.
std::string ChooseLinkDestPath(const std::string& modelsDir, const std::string& fileName);
std::string ChooseLinkDestPath(const std::string& modelsDir, const std::string& fileName, bool overridden);

// The name of the model folder holding `path` for messages; empty when `path` lies directly in
// the models folder or has no folder part.
std::string BundleLabelFor(const std::string& modelsDir, const std::string& path);

// Removes `folder` when it holds nothing at all (hidden entries count); quiet on failure.
void RemoveFolderIfEmpty(const std::string& folder);

namespace model_links {

// A file of that name already present: loose in the models folder, or (for a model in the
// default location) in the first subfolder that holds it. Empty when none.
std::string FindExistingCopy(const std::string& modelsDir, const std::string& fileName, bool isCompanion,
                             bool overridden);

// "vision projector" or "draft model".
std::string CompanionKind(const std::string& fileName);

// One answer to "which model is this file for?".
struct Option {
    std::string folder;
    std::string modelPath;  // empty for the loose choice
    std::string title;
    std::string detail;
    bool modelFolder = false;
};

struct CompanionChoices {
    std::string kind;
    std::vector<Option> options;  // the selected row's model first
    std::string error;            // set when no option fits
};

// The options for a companion file named `fileName`, from the scanned models; the model of the
// selected row (`selectedPath`, may be empty) comes first.
CompanionChoices CompanionOptions(const std::vector<ServerManager::ModelEntry>& entries, const std::string& modelsDir,
                                  const std::string& fileName, const std::string& selectedPath);

}  // namespace model_links
