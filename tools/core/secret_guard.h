// Credential-store guard: tools never read stored credentials, tokens or passwords.
// A text heuristic over a shell command or a tool's argument text; it never touches the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True for the tools whose argument text is code, a script body or a script reference.
bool ToolArgsMayReadSecrets(std::string_view tool_name);

// A short reason ("reads the git plaintext credential file (`.git-credentials`)") when `text`
// would read or change a credential store, else an empty text.
std::string DetectSecretStoreAccess(std::string_view text);

namespace secret_guard_detail {
// Maximal runs of a-z, 0-9, '-', '.' and '_' of the already folded text, in order.
std::vector<std::string> Tokens(std::string_view text);
}  // namespace secret_guard_detail
