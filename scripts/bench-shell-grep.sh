#!/usr/bin/env bash
# Runs the shell and grep benchmarks. Installs Debian's ripgrep first (only this benchmark uses
# it: grep is measured beside `rg -F --no-ignore -j1`), then builds and runs build/bin/shell_grep_bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$here/build}
if ! command -v rg >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq --no-install-recommends ripgrep >/dev/null
fi
"$here/scripts/build.sh" --target shell_grep_bench
"$build/bin/shell_grep_bench" "$@"
