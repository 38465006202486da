// The environment of every process a tool starts on the model's behalf (shell commands, Python
// helpers, scripts, package installs, the Python session's kernel, the syntax check): the
// program's own is never passed on whole, since the model reads whatever a child prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace child_environment {

// True for an environment name that may hold a secret (KEY, TOKEN, SECRET, PASSWORD, CREDENTIAL,
// AUTH in any letter case).
bool IsSecretLookingName(std::string_view name);

// The names of `inherited` (NAME=VALUE entries) that a child must not get: all but the
// allow-list (PATH, HOME, LANG, LC_*, TERM, TZ, PWD, SHELL, USER, the program's documented
// VANTORELL_ variables), and any secret-looking name. The caller adds what the child needs.
std::vector<std::string> NamesToScrub(char** inherited);

// For a desktop program the user sees (the default application a file is opened with): the
// secret-looking names only, so that it still finds the display and the session; the X
// authority file's name stays.
std::vector<std::string> SecretNamesToScrub(char** inherited);

}  // namespace child_environment
