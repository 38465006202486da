#!/usr/bin/env bash
# Configures and builds Vantorell into build/ (or $VT_BUILD_DIR) with ccache.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$here/build}
jobs=${VT_JOBS:-$(nproc)}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# Bare names are targets (`scripts/build.sh vantorell agent_tests`); options pass through.
args=()
prev=
for arg in "$@"; do
  case "$arg" in
    -*) args+=("$arg") ;;
    *) if [ "$prev" = --target ] || [ "$prev" = -t ]; then args+=("$arg"); else args+=(--target "$arg"); fi ;;
  esac
  prev=$arg
done
cmake --build "$build" -j "$jobs" "${args[@]}"
