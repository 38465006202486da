// A tool reads the paths its handler takes from the arguments (ToolSpec::path_arguments); each is
// resolved as the reading tools resolve paths and tested. Code and script text is scanned as text.
#include "tools/core/tool_call_guard.h"

#include "app/base/ascii_trim.h"
#include "tools/core/secret_guard.h"
#include "tools/core/tool_path_safety.h"
#include "tools/core/tool_registry.h"

// Returns the first reason found, or an empty string when neither check objects. The argument text
// is scanned first for tools whose arguments may read secrets, then the paths the tool declares
// are tested; a tool that is unknown or declares none ends after the text scan.
std::string BlockedCallReason(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context)
{
    if (ToolArgsMayReadSecrets(invocation.name)) {
        std::string reason = DetectSecretStoreAccess(invocation.args);
        if (!reason.empty())
            return reason;
    }
    const ToolSpec* spec = router.Find(invocation.name);
    if (!spec || !spec->path_arguments)
        return {};
    const std::vector<std::string> paths = spec->path_arguments(invocation.args, context);
    if (paths.empty())
        return {};
    // Fetched once and held for the whole loop, so all paths of a call are tested against the same
    // set of stores.
    const std::shared_ptr<const SecretStorePaths> stores = SecretStorePaths::Current();
    for (const std::string& path : paths) {
        const std::string text = TrimAsciiWhitespace(path);
        if (text.empty())
            continue;
        const std::string resolved = tool_path_safety::ResolveReadOnlyToolPath(text, context.cwd, context.project_root);
        if (std::string reason = resolved.empty() ? std::string() : stores->Reason(resolved); !reason.empty())
            return reason;
    }
    return {};
}

// `reason` must read on from "this call": "reads a key file" gives "Blocked: this call reads a key
// file." The full stop is added here.
std::string BlockedCallMessage(const std::string& reason)
{
    return "Blocked: this call " + reason + ". " +
           "Vantorell never lets tools read stored credentials, tokens or passwords, and approving tools for this "
           "chat does not change that. Do not try another way to get the secret. If a task needs authentication, "
           "use a tool that keeps its own login (for example `git push`, or `gh` after the user has run `gh auth "
           "login`), or ask the user to do that step themselves.";
}
