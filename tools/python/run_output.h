// The text functions of one-shot Python runs: valid UTF-8 from captured bytes, the fields of a
// helper's JSON answer, and the saving of an oversized script output stream to "ToolOutputs"
// with a preview left in its place.
#pragma once

#include <string>

#include "tools/python/python_run_result.h"

// Valid UTF-8: a character cut off at the very end is dropped, every other ill-formed sequence
// becomes U+FFFD.
std::string NormalizeProcessOutputUtf8(const std::string& text);
// The string value after "key": (a text scan, not a parser); false when none is found.
bool JsonStringField(const std::string& json, const std::string& key, std::string& value);
// At most 48 bytes of [a-z0-9_.-]; `fallback` when nothing is left.
std::string SafeOutputStemForTool(const std::string& text, const std::string& fallback);

// True when the text is over 16384 bytes or 120 lines.
bool IsOversizedPythonStream(const std::string& text);
// Saves `stream` (one of the result's texts) when oversized, adds its card and leaves a preview.
void ExternalizeOnePythonStream(PythonRunResult& result, std::string& stream, const std::string& cwd,
                                const std::string& stem, const std::string& label, bool capped);
// Both streams of a finished python_run_script result, stdout first.
void ApplyOversizedOutputRule(PythonRunResult& result, const std::string& cwd);
