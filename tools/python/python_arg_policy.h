// What the model may hand to the Python tools: one plain package name for pip, and the file
// names of the built-in helpers that user scripts may neither take nor run. Pure functions.
#pragma once

#include <string>

namespace python_arg_policy {

// True with `package` set to the normalised pip name (import names such as "PIL" mapped to their
// package) and `error` cleared; false with `error` set and `package` untouched. Idempotent.
bool NormalizeAllowedPythonPackage(const std::string& text, std::string& package, std::string& error);

// True when the ASCII lower-case form of `name` (not trimmed) is a built-in helper's file name.
bool IsReservedBuiltInPythonHelperName(const std::string& name);

}  // namespace python_arg_policy
