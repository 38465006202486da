// Whether one shell tool command may run at once (a read-only inspection, in the sandbox), only
// after the user approved it, or never (empty, a credential read, unterminated quoting). Decided
// from the command text, except that the credential checks look at what its absolute paths and
// globs reach on disk now; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PolicyDecision {
    bool auto_run = false;
    bool needs_review = false;
    // Why the command is not automatic; empty when auto_run is set.
    std::string reason;
};

// The approval step and the shell handler ask this: the zsh policy, except that a command it
// would run without asking asks (reason `kNoSandbox`) when the sandbox cannot run here.
// A command that names a path a sandboxed command cannot see (outside the chat's folders
// `roots` in a home, /root, /mnt, /media, /run/media, /var/tmp, /srv, /var/www, /var/mail, /tmp
// or a folder at the top of the file system that is not the system's), or runs a program from
// such a folder, asks first: it runs outside the sandbox once approved.
PolicyDecision EvaluatePowerShellCommand(std::string_view command, const std::vector<std::string>& roots = {});
// The chat's folders a sandboxed command sees: its working folder, its project's and the ones the
// user granted it. The card's decision and the run's use the same ones.
std::vector<std::string> ShellSandboxRoots(const std::string& cwd, const std::string& project_root,
                                           const std::vector<std::string>& granted);
inline constexpr std::string_view kNoSandbox = "no sandbox on this system";
PolicyDecision EvaluateZshCommand(std::string_view command);
// The same, with every absolute path the words reach as zsh expands them (a pattern's literal
// folder among them) added to `reached`, and each stage's program to `programs`.
PolicyDecision EvaluateZshCommand(std::string_view command, std::vector<std::string>* reached,
                                  std::vector<std::string>* programs);

// The commands the policy runs without review: each alone is a read-only inspection.
std::vector<std::string_view> ShellAutoRunCommandNames();
// The same list for the agent prompt: "ls, cat, ..., find (no -exec/-delete/-fprint), ...".
std::string ShellAutoRunCommandsText();

using PolicyStage = std::vector<std::string>;

// Splits the trimmed command into pipeline stages of de-quoted words; false with `decision`
// filled when the text holds something outside the plain form.
bool ScanCommand(std::string_view text, std::vector<PolicyStage>& stages, PolicyDecision& decision);
// Some word after the command word equals a member of `options`.
bool HasArg(const PolicyStage& stage, const std::vector<std::string_view>& options);
// Some word after the command word begins with `prefix`.
bool HasArgPrefix(const PolicyStage& stage, std::string_view prefix);
// Words after the command word that are empty or do not begin with "-".
int CountOperands(const PolicyStage& stage);
// The same as a GNU program counts files: every word after the first "--" counts too.
int CountFileOperands(const PolicyStage& stage);

namespace shell_policy_detail {
// The words of the text with quotes and backslashes resolved, operators and blanks between
// words, never failing: what the credential checks read besides the raw text.
std::string DequotedWords(std::string_view text);
// The credential store that a word of the stages reaches as zsh expands it ("~", $HOME, globs
// against the file system, links), or that a recursive search from it reads; empty when none.
// The absolute paths the words reach go to `reached` when it is given.
std::string ExpandedStoreAccess(const std::vector<PolicyStage>& stages, std::vector<std::string>* reached = nullptr);
// Why a command the policy would run at once must ask instead: a path of `reached` or a
// program of `programs` (as PATH finds it) lies where the sandbox shows nothing (see
// EvaluatePowerShellCommand); empty when all is in sight.
std::string OutsideSandboxView(const std::vector<std::string>& reached, const std::vector<std::string>& programs,
                               const std::vector<std::string>& roots);
// The keychain phrase of the text, or empty.
std::string KeychainAccess(std::string_view text);

// Options as a program reads them: short clusters letter by letter, long options by any
// unambiguous abbreviation. Each option is given in its full form ("-o", "--output").
struct ParsedArgs {
    std::vector<std::string> options;
    std::vector<std::string> operands;
};
struct OptionTable {
    // Short letters that take a value (the rest of the cluster or the next word).
    std::string_view short_with_value;
    // Short letters whose value may only be attached (-pFILE).
    std::string_view short_optional_value;
    // Every long option of the program; "=" at the end marks one that takes a value.
    std::vector<std::string_view> long_options;
};
ParsedArgs ParseArgs(const PolicyStage& stage, const OptionTable& table);
}  // namespace shell_policy_detail
