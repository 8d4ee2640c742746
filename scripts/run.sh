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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display for the window: run it on a desktop, under xvfb-run, or give a folder for the headless batch" >&2
  exit 1
fi
exec "$here/../build/quillet"
