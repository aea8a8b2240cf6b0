#!/usr/bin/env bash
# Runs every fuzz target for a short time, each on a corpus seeded from its
# folder fuzz/corpus/<name>/ and from the project's fixtures of its format,
# after a reach check: every target runs once over its seeds and must count
# enough of them reaching its reader.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-30}"
src="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$src/tests/fixtures"

# Fixtures of a target's format, beside its own seed folder.
fixtureSeeds() {
  case "$1" in
    fat) ls "$fixtures"/games/*/data/*.fat "$fixtures"/games/*/data/*/*.fat ;;
    png|texture) ls "$src"/examples/data/*.png "$fixtures"/games/*/data/images/*.png ;;
    scene|objstring|path|kitstream) ls "$fixtures"/fuzz/*.bin ;;
    font) ls "$fixtures"/fonts/*.met ;;
    reel) ls "$fixtures"/reels/*.reel ;;
    pad) ls "$fixtures"/games/*/pad.txt ;;
    psmf|mpeg_header) ls "$fixtures"/movies/*.pmf ;;
    atrac) ls "$fixtures"/games/sound_play/data/*.wav "$src"/examples/data/*.flac ;;
    sas) ls "$fixtures"/games/sound_play/data/*.vag "$src"/examples/data/*.vag ;;
  esac 2>/dev/null || true
}

# The least count a target's reach check must print ("fuzz reach: N"): how
# many of its seeds get past its reader's first check; one for a target
# not named here.
reachFloor() {
  case "$1" in
    texture) echo 14 ;;
    png) echo 13 ;;
    psmf) echo 9 ;;
    font) echo 7 ;;
    adhoc_datagram|atrac|iopath|mpeg_header) echo 6 ;;
    p2p_hello|reel|scene) echo 5 ;;
    fatcache) echo 4 ;;
    anim|eventsfile|fat|iochange|objstring|sas|svgpathloader) echo 3 ;;
    adhoc_session|args|gameprofile|kitstream|pad|path|psmf_atrac|savedata_param) echo 2 ;;
    *) echo 1 ;;
  esac
}

# The targets' temporary folders live in one folder that goes with the run,
# in memory where the machine has it (a target whose reader takes a file
# name writes every input as a file).
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="$build/fuzz"
TMPDIR="$(mktemp -d "$shm/vantor-fuzz-run.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# The interpreter's own allocator keeps objects in arenas the leak checker
# does not scan; with malloc a leak it reports is real.
export PYTHONMALLOC=malloc
export LSAN_OPTIONS="suppressions=$src/tests/lsan.supp"

status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="$build/fuzz/corpus/$name"
  seeds="$build/fuzz/seeds/$name"
  rm -rf "$seeds"
  mkdir -p "$corpus" "$seeds"
  if [ -d "$src/fuzz/corpus/$name" ]; then cp "$src/fuzz/corpus/$name"/* "$seeds/"; fi
  for f in $(fixtureSeeds "$name"); do
    [ -f "$f" ] && cp "$f" "$seeds/$(basename "$(dirname "$f")")-$(basename "$f")"
  done
  # No target reads the terminal: a console device's read would wait on it.
  floor="$(reachFloor "$name")"
  reached="$(cd "$build/fuzz" && FUZZ_REACH=1 "$bin" -runs=0 "$seeds" 2>&1 </dev/null | sed -n 's/^fuzz reach: //p' | tail -1)"
  if [ "${reached:-0}" -lt "$floor" ]; then
    echo "fuzz: $name reached its reader on ${reached:-0} seeds (want $floor or more)"
    status=1
  fi
  echo "fuzz: $name for ${seconds}s"
  (cd "$build/fuzz" && "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/crash-$name-" "$corpus" "$seeds") </dev/null >"$build/fuzz/$name.log" 2>&1 \
    || { echo "fuzz: $name found a fault, see $build/fuzz/$name.log"; status=1; }
  grep -o 'exec/s: [0-9]*' "$build/fuzz/$name.log" | tail -1 | sed "s/^/fuzz: $name /" || true
done
exit $status
