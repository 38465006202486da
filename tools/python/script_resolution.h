// The argument text of python_run_script: splitting it into a script reference and argument
// tokens, and resolving the reference to an existing .py file in one of the runnable lanes (the
// chat's Scripts folder, the active project's Workflows folder, the Skills folder), with a
// message for the model for every refusal. Also the lexical path comparison the runner shares.
#pragma once

#include <string>
#include <vector>

#include "tools/python/script_resolvers.h"

// Line 1 is the reference, every further non-blank line one token; a single line may carry one
// token after its ".py".
void SplitPythonRunScriptInvocation(const std::string& invocation, std::string& reference,
                                    std::vector<std::string>& tokens);

// True with `path` and `display_name` set, or false with `error` set.
bool ResolveRunnableScriptPath(const std::string& reference, const std::string& cwd, const std::string& project_root,
                               std::string& path, std::string& display_name, std::string& error,
                               const PythonScriptResolvers& resolvers = DefaultPythonScriptResolvers());

// The chat's Scripts folder for the tool working folder (the shared one outside chats).
std::string UserScriptsDirForCwd(const std::string& cwd);

// Absolute and without "." or ".." components (nothing resolved on disk), no trailing "/".
std::string NormalizePathForCompare(const std::string& path);
// True when `path` is `root` or lies below it (byte-wise, after normalising both).
bool IsPathUnderRootForCompare(const std::string& path, const std::string& root);

