#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window.
# Given arguments (a folder and options), runs the headless batch instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-deps.sh"
"$here/build.sh"
if [ $# -gt 0 ]; then
  exec "$here/../build/quillet-batch" "$@"
fi
exec "$here/../build/quillet"
