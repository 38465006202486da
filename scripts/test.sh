#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite. Window tests need
# a display: without one the suite runs under a private Xvfb server.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "$build"
ctest_args=(--output-on-failure -j "${VT_TEST_JOBS:-$(nproc)}" --timeout 300 "$@")
# The benchmark programs' short runs (label bench) are left out unless a label is asked for
# (`scripts/test.sh -L bench`).
case " $* " in
  *" -L "* | *" -L"[!E]* | *" --label-regex"*) ;;
  *) ctest_args+=(-LE '^bench$') ;;
esac
# Window tests must not start accessibility or session-bus daemons that outlive the run: the
# suite gets a private session bus that ends with it.
export NO_AT_BRIDGE=1
runner=()
command -v dbus-run-session >/dev/null && runner=(dbus-run-session --)
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  "${runner[@]}" ctest "${ctest_args[@]}"
else
  "${runner[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" ctest "${ctest_args[@]}"
fi
