// Reading tools take their path on a line of their own (read, view_image, the document helpers),
// among other lines (grep's pattern, copy's destination, hash's second file) or before a count or
// digest on the same line. Every such candidate is resolved as the reading tools resolve paths and
// tested; a candidate that names nothing real costs one failed lookup.
#include "tools/core/tool_call_guard.h"

#include "tools/core/secret_guard.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path_safety.h"
#include "tools/core/tool_registry.h"

namespace {

bool ScansPaths(const ToolSpec& spec)
{
    // The shell's own command policy reads its commands; copy reads its source.
    return (spec.safety.reads_outside_cwd && spec.name != "shell") || spec.name == "copy";
}

std::string PathReason(const SecretStorePaths& stores, const std::string& candidate, const ToolContext& context)
{
    const std::string text = tool_approval::Trim(candidate);
    if (text.empty() || text.starts_with("@context="))
        return {};
    const std::string resolved = tool_path_safety::ResolveReadOnlyToolPath(text, context.cwd, context.project_root);
    return resolved.empty() ? std::string() : stores.Reason(resolved);
}

}  // namespace

std::string BlockedCallReason(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context)
{
    if (ToolArgsMayReadSecrets(invocation.name)) {
        std::string reason = DetectSecretStoreAccess(invocation.args);
        if (!reason.empty())
            return reason;
    }
    const ToolSpec* spec = router.Find(invocation.name);
    if (!spec || !ScansPaths(*spec))
        return {};
    const SecretStorePaths stores = SecretStorePaths::ForCurrentUser();
    size_t start = 0;
    while (start <= invocation.args.size()) {
        const size_t end = std::min(invocation.args.find('\n', start), invocation.args.size());
        const std::string line = invocation.args.substr(start, end - start);
        start = end + 1;
        std::string reason = PathReason(stores, line, context);
        if (reason.empty()) {
            // "path 20" or "path <digest>": the text before the last blank.
            const std::string trimmed = tool_approval::Trim(line);
            const size_t blank = trimmed.find_last_of(" \t");
            if (blank != std::string::npos)
                reason = PathReason(stores, trimmed.substr(0, blank), context);
            // "pattern path" (grep on one line, a quoted pattern too): the text after a blank, for
            // the first few blanks of the line.
            size_t at = trimmed.find_first_of(" \t");
            for (int tries = 0; reason.empty() && at != std::string::npos && tries < 16; ++tries) {
                reason = PathReason(stores, trimmed.substr(at + 1), context);
                at = trimmed.find_first_of(" \t", at + 1);
            }
        }
        if (!reason.empty())
            return reason;
    }
    return {};
}

std::string BlockedCallMessage(const std::string& reason)
{
    return "Blocked: this call " + reason + ". " +
           "Vantorell never lets tools read stored credentials, tokens or passwords, and approving tools for this "
           "chat does not change that. Do not try another way to get the secret. If a task needs authentication, "
           "use a tool that keeps its own login (for example `git push`, or `gh` after the user has run `gh auth "
           "login`), or ask the user to do that step themselves.";
}
