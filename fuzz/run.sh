#!/usr/bin/env bash
# Runs every fuzz target for a short time, each on a corpus seeded from its
# folder fuzz/corpus/<name>/ and from the project's fixtures of its format,
# after a reach check: every target runs each of its seeds once and enough
# of them must reach the ends of its reader's work (reachWanted below).
# Targets run JOBS at a time; all of them, or those named after JOBS.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS [JOBS [TARGET...]]]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-30}"
jobs="${3:-$(nproc)}"
shift $(($# < 3 ? $# : 3))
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

# The ends of a target's reader, one line "N STAGE" each: at least N of its
# seeds must make the target say "fuzz reached: STAGE" (fuzz_base.h), which
# it says where the work that stage names is done. A target not named here
# fails its check.
stages() { printf '%s\n' "$@"; }
reachWanted() {
  case "$1" in
    adhoc_datagram) stages "11 a sender listed as a peer" "5 a beacon's nickname listed" "2 a hello handed to matching" \
      "12 a datagram of a header refused dropped" ;;
    adhoc_session) stages "3 a replica read" "2 a block handed to a replica" "2 a sender listed as a peer in the lobby" \
      "2 a beacon's nickname listed" "2 a hello handed to matching" ;;
    anim) stages "2 a key-frame list read" "12 an animation read" "6 a scene read as it stands" \
      "7 an animation read as it stands" "1 a key-frame list read as it stands" ;;
    args) stages "4 a switch taken out" "3 a log file named" ;;
    atrac) stages "6 sound decoded" "4 the file's samples given" ;;
    events) stages "2 an event taken" "2 an event handed to its callback" ;;
    eventsfile) stages "16 a line handed on" "8 a line too long skipped" ;;
    fat) stages "12 a named member read" "17 a container refused" ;;
    fatcache) stages "10 a member read from the cache" ;;
    font) stages "10 a glyph drawn from a font chunk" "23 a glyph drawn from a metrics file" \
      "12 a font chunk read as it stands" "26 a metrics font read as its lines say" ;;
    gameprofile) stages "14 a profile read and written back" "13 a profile written back as it was" \
      "12 an image ending inside a property read" ;;
    iochange) stages "2 a file removed" "5 a file written" "3 a folder made" "1 a folder removed" "4 a name changed" \
      "2 the working folder changed" ;;
    iopath) stages "14 a file opened and read" "11 the file a path names opened" ;;
    kitstream) stages "31 a matrix read" "27 a texture read after a matrix" "19 a texture read as it stands" \
      "27 a texture of a page's pixels" ;;
    modulecache) stages "8 a file's header taken" "4 a header refused" "6 a file that fails its check refused" ;;
    mpeg_header) stages "15 a stream size read" ;;
    objstring) stages "12 a glyph drawn" "10 a string read as it stands" ;;
    p2p_hello) stages "5 a dictionary of peers built" ;;
    pad) stages "5 a pad state read" "4 a line not understood named" ;;
    path) stages "30 a brush read" "33 a path read" "30 a path read as it stands" "14 a brush read as it stands" \
      "28 a path filled" ;;
    png) stages "50 an image read as the file holds it" ;;
    psmf) stages "17 a picture written" "17 a picture as the input's stream gives it" \
      "7 a sound unit as the input's stream gives it" "10 a sound unit decoded" \
      "17 a picture's unit stamped as the input's stream stamps it" "11 a sound unit stamped as the input's stream stamps it" ;;
    psmf_atrac) stages "9 a whole frame cut" "9 a frame as the stream holds it" ;;
    qdio) stages "8 a file opened by its sector path" "4 two files of one hash opened by their names" ;;
    reel) stages "8 a reel drawn" "6 a reel read as it stands" ;;
    sas) stages "13 a sound played to its end" "17 a sample as the data gives it" ;;
    savedata_names) stages "3 a save deleted" "3 a save listed" "3 a save loaded as saved" ;;
    savedata_param) stages "17 a record read and written back" "9 a file name read" ;;
    scene) stages "12 a child drawn" "9 a scene read as it stands" ;;
    settings) stages "1 a MAC taken" "6 a dialog answered as set" "4 a port base taken" "2 a switch word taken" \
      "8 a time scale taken" "17 a value refused" "5 a nickname taken" ;;
    svgpathloader) stages "3 segments read" ;;
    texture) stages "15 a mask's grey made alpha" ;;
  esac
}

# The longest input a target makes while fuzzing (libFuzzer makes none
# longer than 4,096 bytes or its largest seed unless told), from its
# format's limits: past each run, chunk, line and cap its reader has. The
# largest cases are large seeds, run once. A target not named here fails.
maxLen() {
  case "$1" in
    adhoc_datagram) echo 2105 ;;   # the longest datagram (48-byte head, 8-byte block head, 2,048 bytes) and one more
    adhoc_session) echo 16384 ;;   # records of datagrams of up to 2,104 bytes, several of the longest
    anim|reel|scene) echo 65536 ;; # paths past the reader's runs of 256 nodes, names past its runs of 256 bytes
    args) echo 8192 ;;             # up to 64 words, log file names past the longest path (1,023 bytes)
    atrac) echo 65536 ;;           # past the first block (16 KiB) and the refills after it
    events) echo 16384 ;;          # lines about the longest (4,096 bytes)
    eventsfile) echo 24576 ;;      # lines about the longest (4,096 bytes), several, in reads of up to 256
    fat|fatcache) echo 65536 ;;    # directories of hundreds of members (the longest container, 8 MiB, is large)
    font) echo 65536 ;;            # glyphs past the first 256, outline paths past the runs of 256 nodes
    gameprofile) echo 65536 ;;     # strings past the reader's chunks of 4,096 bytes, maps of hundreds of entries
    iochange) echo 8192 ;;         # records of paths of up to 1,023 bytes
    iopath) echo 2048 ;;           # a path of up to 1,023 bytes, and longer
    kitstream) echo 8192 ;;        # a matrix record, then a texture record with names past 127 characters
    modulecache) echo 65536 ;;     # compiled modules of tens of kilobytes (a large library module's)
    mpeg_header) echo 2048 ;;      # the header the reader reads
    objstring) echo 16384 ;;       # font names past the longest (4,096); the longest text (1 MiB) is large
    p2p_hello) echo 8192 ;;        # hellos of 476 bytes from more senders than the 8 MACs
    pad) echo 8192 ;;              # scripts of a few hundred lines
    path) echo 65536 ;;            # sub-paths past the reader's runs of 256 nodes of 24 bytes
    png|texture) echo 65536 ;;     # sides up to 16,384 (the most pixels are large seeds)
    psmf) echo 65536 ;;            # packs of 2,048 bytes, 16 pictures and sound units
    psmf_atrac) echo 32768 ;;      # frames of up to 8,192 bytes behind their 8-byte heads, payloads of up to 2,021
    qdio) echo 16384 ;;            # 24 records of paths up to 255 characters and past, a link's target too
    sas) echo 4096 ;;              # the 48-byte head and the blocks four grains play (146 at the highest pitch)
    savedata_names) echo 4096 ;;   # 46 bytes of names, then the data
    savedata_param) echo 32768 ;;  # texts past their longest (1,023), 99 secure names and past (8,192 normal ones are large)
    settings) echo 1024 ;;         # numbers, and a nickname past 127 bytes
    svgpathloader) echo 4096 ;;    # a count and segments of 32 bytes
  esac
}

# What a target's log says went wrong: its own messages ("fuzz: ...", see
# fuzz_base.h; notes aside) and the sanitizer's summary.
faults() {
  { grep -a -e '^fuzz: ' -e '^SUMMARY: ' -e '^==[0-9]*==ERROR: ' "$1" || true; } | grep -v '^fuzz: note: ' |
    head -4 | sed 's/^/fuzz:   /' || true
}

# Runs each seed of a target once, and its large seeds, and checks the
# stages its seeds reach; prints what it counted. The time-out only catches
# a hang: a large seed takes most of a minute on a busy machine.
checkReach() {
  local name="$1" bin="$2" seeds="$3"
  local log="$build/fuzz/$name.reach.log" wanted failed=0
  wanted="$(reachWanted "$name")"
  if [ -z "$wanted" ]; then
    echo "fuzz: $name names no stage its seeds must reach (fuzz/run.sh, reachWanted)"
    return 1
  fi
  local large=()
  [ -d "$build/fuzz/large/$name" ] && large=("$build/fuzz/large/$name"/*)
  if ! (cd "$build/fuzz" && FUZZ_REACH=1 "$bin" -timeout=600 -rss_limit_mb=2048 "$seeds"/* "${large[@]}") </dev/null >"$log" 2>&1; then
    echo "fuzz: $name failed on one of its seeds, see $log"
    faults "$log"
    return 1
  fi
  while read -r want stage; do
    awk -v name="$name" -v want="$want" -v stage="$stage" '
      /^Running: / { seed = substr($0, 10); sub(/.*\//, "", seed); order[n++] = seed }
      $0 == "fuzz reached: " stage && n > 0 { hit[seed] = 1 }
      END {
        count = 0
        for (s in hit) count++
        printf "fuzz: %s: %d of %d seeds reached \"%s\" (want %d)", name, count, n, stage, want
        if (count >= want) { printf "\n"; exit 0 }
        printf "; not:"
        for (i = 0; i < n; i++) if (!(order[i] in hit)) printf " %s", order[i]
        printf "\n"
        exit 1
      }' "$log" || failed=1
  done <<<"$wanted"
  if [ $failed = 1 ]; then grep -a '^fuzz: note: ' "$log" | awk '!seen[$0]++' | head -4 | sed 's/^/fuzz:   /' || true; fi
  return $failed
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

# One target: its seeds, its reach check, then fuzzing. What it prints goes
# to $build/fuzz/<name>.out; it fails when either part does.
runTarget() {
  local bin="$1" name corpus seeds status=0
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
  checkReach "$name" "$bin" "$seeds" || status=1
  # Never below the largest seed: libFuzzer would cut it.
  local longest largest
  longest="$(maxLen "$name")"
  if [ -z "$longest" ]; then
    echo "fuzz: $name names no longest input (fuzz/run.sh, maxLen)"
    return 1
  fi
  largest="$(find "$seeds" -type f -printf '%s\n' | sort -n | tail -1)"
  [ "${largest:-0}" -gt "$longest" ] && longest="$largest"
  echo "fuzz: $name for ${seconds}s, inputs of up to $longest bytes"
  (cd "$build/fuzz" && "$bin" -max_total_time="$seconds" -max_len="$longest" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/crash-$name-" "$corpus" "$seeds") </dev/null >"$build/fuzz/$name.log" 2>&1 \
    || { echo "fuzz: $name found a fault, see $build/fuzz/$name.log"; faults "$build/fuzz/$name.log"; status=1; }
  grep -o 'exec/s: [0-9]*' "$build/fuzz/$name.log" | tail -1 | sed "s/^/fuzz: $name /" || true
  return $status
}

# Seeds too large to keep in the project or to mutate (a container at the
# longest size a reader takes, and one byte more): made here, run once by
# the reach check.
rm -rf "$build/fuzz/large"
python3 "$src/tools/gen_fuzz_seeds.py" --large "$build/fuzz/large"

# Each target's lines are printed together when it ends.
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  {
    status=0
    runTarget "$build/fuzz/fuzz_$target" >"$build/fuzz/$target.out" 2>&1 || status=1
    cat "$build/fuzz/$target.out"
    echo "$status" >"$build/fuzz/$target.status"
  } </dev/null &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  [ "$(cat "$build/fuzz/$target.status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
