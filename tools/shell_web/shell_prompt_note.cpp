#include "tools/shell_web/shell_prompt_note.h"

std::string VtPowerShellPromptNote() {
  return "The shell tool runs /bin/zsh -f (no user startup files) on Linux with the GNU "
         "command-line tools: sed -i takes no argument (sed -i 's/a/b/' file), stat uses -c, "
         "date uses -d. stdin is closed, so anything that prompts (sudo, y/n, a pager) waits "
         "until the timeout.";
}
