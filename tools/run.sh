#!/usr/bin/env bash
# Starts vantor on a game folder (init.py, startup.py, data/...), served as the
# development host "host0:" with no disc in the drive.
set -euo pipefail
bin="$1"; shift
game="$1"; shift
# A missing folder is left to vantor, which names it and fails.
game="$(realpath -m "$game")"
state="$(pwd)/build/run/state"
mkdir -p "$state/ms0"
export VANTOR_HOST0_DIR="${VANTOR_HOST0_DIR:-$game}"
export VANTOR_DISC0_DIR="${VANTOR_DISC0_DIR:-$state/no-disc}"
export VANTOR_MS0_DIR="${VANTOR_MS0_DIR:-$state/ms0}"
exec "$bin" "$@"
