// The title of a successful script run that handed files to the user: "Create Spreadsheet",
// "Create Images", ... from the kinds of the files, instead of the generic tool title.
#pragma once

#include "records/tool_records.h"

// Rewrites `result.icon` and `result.title` from its presented files; leaves a result with an
// error or without files as it is.
void ApplyArtifactPresentation(ToolInvocationResult& result);
