#!/usr/bin/env bash
# Installs what is missing, builds Vantorell and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target vantorell
exec "${VT_BUILD_DIR:-$here/build}/bin/vantorell" "$@"
