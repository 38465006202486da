// The stored keys a user script receives: only those its owning SKILL.md or WORKFLOW.md declares
// under "Connections" (a frontmatter list or a "## Connections" section), matched in key form
// (ASCII lower case, every other byte "_").
#pragma once

#include <string>
#include <vector>

namespace vt_skill_connections {

// The nearest SKILL.md (else WORKFLOW.md) above the script, below the first root that holds it;
// the root itself is never searched. Empty when none.
std::string FindOwningInstructionDoc(const std::string& script_path, const std::vector<std::string>& roots);
// The declared names in key form, each once, in order.
std::vector<std::string> ParseDeclaredConnections(const std::string& text);
bool IsDeclared(const std::vector<std::string>& declared, const std::string& connection, const std::string& variable);

std::string KeyForm(const std::string& text);

namespace detail {
std::string CompareKey(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
void AddUnique(std::vector<std::string>& names, const std::string& word);
std::string FirstWord(const std::string& text);
// True with `item` set when the trimmed line is a list item ("- x", "* x", "+ x", "1. x", "2) x").
bool StripListMarker(const std::string& line, std::string& item);
}  // namespace detail

}  // namespace vt_skill_connections
