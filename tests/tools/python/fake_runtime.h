// A fake Python runtime in the test's resources folder: its python3 records every call (argv, the
// environment a Python child sees and the text of a descriptor it was handed) and fakes "-m venv"
// by writing a pyvenv.cfg. A child gets no variable of the test's own, so the fake's exit code,
// venv delay and a swap it makes before reading are files beside it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/python/python_test_support.h"
#include "tools/python/python_env.h"

namespace python_test {

constexpr const char* kFakePython = R"SH(#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
log="$here/../calls.log"
{
  printf 'argv'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'
  printf 'cwd=%s\n' "$(pwd)"
  printf 'PATH=%s\n' "$PATH"
  printf 'LANG=%s\n' "${LANG-<unset>}"
  printf 'PYTHONIOENCODING=%s\n' "$PYTHONIOENCODING"
  printf 'OPENAI_API_KEY=%s\n' "${OPENAI_API_KEY-<unset>}"
  printf 'VT_UNLISTED=%s\n' "${VT_UNLISTED-<unset>}"
  printf 'PYTHONPATH=%s\n' "${PYTHONPATH-<unset>}"
  printf 'source=%s\n' "${VT_HELPER_SOURCE_NAME-<unset>}"
  if [ -f "$here/../swap" ]; then
    { read -r name; read -r target; } < "$here/../swap"
    ln -sfn "$target" "$name.swap" && mv -fT "$name.swap" "$name" && echo "swapped $name"
  fi
  for a in "$@"; do case "$a" in @*) [ -f "${a#@}" ] && echo "argfile $(wc -c < "${a#@}")" &&
    printf 'argtext %s\n' "$(cat "${a#@}")";; /dev/fd/*) printf 'fdtext %s\n' "$(cat "$a")";; esac; done
} >> "$log"
if [ "$1" = "-m" ] && [ "$2" = "venv" ]; then
  sleep "$(cat "$here/../venv_seconds" 2>/dev/null || echo 0)"
  for last; do :; done
  mkdir -p "$last/bin"
  cp "$0" "$last/bin/python3"
  printf 'home = %s\nversion = %s\n' "$here" "$(cat "$here/../version")" > "$last/pyvenv.cfg"
fi
exit "$(cat "$here/../exit" 2>/dev/null || echo 0)"
)SH";

class FakeRuntime {
public:
    // A runtime of `version` (such as "3.12.4") in <resources>/python-runtime.
    explicit FakeRuntime(const std::string& version)
    {
        dir = std::string(std::getenv("VANTORELL_RESOURCES_DIR")) + "/python-runtime";
        MakeExecutable(dir + "/bin/python3", kFakePython);
        SetSwap("", "");
        SetVersion(version);
    }
    void SetVersion(const std::string& version)
    {
        std::system(("rm -rf '" + dir + "/lib'").c_str());
        vt_test::WriteFile(dir + "/version", version);
        vt_test::WriteFile(dir + "/lib/python" + version.substr(0, version.rfind('.')) + "/os.py", "");
        vt_python::SetRuntimeCandidatesForTesting({dir, "/usr"});
    }
    std::string Calls() const { return vt_test::ReadFile(dir + "/calls.log"); }
    // The exit code of the next calls.
    void SetExit(int code) const { vt_test::WriteFile(dir + "/exit", std::to_string(code)); }
    // Before it reads anything, the next calls replace `name` with a link to `target`; empty
    // names: no swap.
    void SetSwap(const std::string& name, const std::string& target) const
    {
        if (name.empty())
            ::unlink((dir + "/swap").c_str());
        else
            vt_test::WriteFile(dir + "/swap", name + "\n" + target + "\n");
    }
    // How long "-m venv" takes, in seconds ("0.3").
    void SetVenvSeconds(const std::string& seconds) const { vt_test::WriteFile(dir + "/venv_seconds", seconds); }
    void ClearCalls() const { ::unlink((dir + "/calls.log").c_str()); }

    std::string dir;
};

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace python_test
