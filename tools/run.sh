#!/usr/bin/env bash
# Starts vantor on a game folder (init.py, startup.py, data/...), served as the
# development host "host0:" with no disc in the drive; the memory stick is
# build/run/state/ms0. The exit status is the game's own.
#
#   run.sh VANTOR-BINARY GAME-FOLDER [ARGUMENT ...]
#   e.g. tools/run.sh build/run/app/vantor examples --frames 0
set -euo pipefail
usage() { sed -n '2,8s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in -h | --help) usage; exit 0 ;; esac
if [ $# -lt 2 ]; then usage >&2; exit 2; fi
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
