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
cmake --build "$build" -j "$jobs" "$@"
