#include "tools/core/secret_guard.h"

bool ToolArgsMayReadSecrets(std::string_view tool_name) {
  return tool_name == "py" || tool_name == "python_create_script" ||
         tool_name == "python_run_script";
}

std::vector<std::string> secret_guard_detail::Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      current.push_back(c);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// The store patterns arrive with the tool framework's guard; until then nothing is flagged.
std::string DetectSecretStoreAccess(std::string_view) { return {}; }
