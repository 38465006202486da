// What the model is told after a failed one-shot Python run: a package card when a module is
// missing (install it, or why that cannot help), and a hint when urllib met an HTTP 403.
#pragma once

#include <string>

#include "records/tool_records.h"
#include "tools/python/python_run_result.h"

// Both leave the tool result alone unless the run failed (non-zero exit, not cancelled or
// timed out). The return value carries no meaning for callers.
bool ApplyMissingPythonPackageRecovery(ToolInvocationResult& tool, const PythonRunResult& run);
void ApplyPythonHttpBlockedHint(ToolInvocationResult& tool, const PythonRunResult& run);

bool VtLooksLikeUrllibHttp403(const std::string& text);
bool VtExtractAfterToken(const std::string& text, const std::string& marker, std::string& word);
std::string VtTrimPackageToken(const std::string& text);
