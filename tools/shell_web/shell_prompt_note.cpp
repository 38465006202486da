/*
 * Returns one fixed paragraph telling the agent how the shell tool behaves; nothing in it is
 * computed, so a change to the shell flags, the sandbox or the removed environment variables must
 * be repeated in this text by hand.
 */
#include "tools/shell_web/shell_prompt_note.h"

std::string VtPowerShellPromptNote() {
  return "The shell tool runs /bin/zsh -f (no user startup files) on Linux with the GNU "
         "command-line tools: sed -i takes no argument (sed -i 's/a/b/' file), stat uses -c, "
         "date uses -d. stdin is closed, so anything that prompts (sudo, y/n, a pager) waits "
         "until the timeout. Commands that run without asking run in a sandbox: the whole file "
         "system is read-only (a private empty /tmp aside), there is no network, and no "
         "credentials are visible (SSH and GnuPG keys, login and token files, Vantorell's own "
         "keys and settings are hidden; environment variables that hold keys or tokens are "
         "removed). Commands the user approved run outside the sandbox, still without those "
         "environment variables.";
}
