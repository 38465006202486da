// The cautious form of the command policy: credential reads and empty commands are refused and
// every other command is reviewed, so nothing runs without the user having seen it.
#include "tools/shell_web/shell_policy.h"

#include "app/base/ascii_trim.h"
#include "tools/core/secret_guard.h"

namespace {

PolicyDecision Refused(std::string reason)
{
    return {false, false, std::move(reason)};
}

}  // namespace

PolicyDecision EvaluateZshCommand(std::string_view command)
{
    const std::string text = TrimAsciiWhitespace(command);
    if (text.empty())
        return Refused("empty command");
    const std::string phrase = DetectSecretStoreAccess(text);
    if (!phrase.empty())
        return Refused("this command " + phrase + ". " +
                       "Vantorell never lets tools read stored credentials, tokens or passwords, and approving tools "
                       "for this chat does not change that. Do not try another way to get the secret. If a task "
                       "needs authentication, use a tool that keeps its own login (for example `git push`, or `gh` "
                       "after the user has run `gh auth login`), or ask the user to do that step themselves.");
    return {false, true, "every command is reviewed before it runs"};
}

PolicyDecision EvaluatePowerShellCommand(std::string_view command)
{
    return EvaluateZshCommand(command);
}
