#!/usr/bin/env bash
# Runs every fuzz target for a short time on a corpus seeded from the
# project's fixtures. Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-30}"
src="$(cd "$(dirname "$0")/.." && pwd)"
seeds() {
  case "$1" in
    fat) ls "$src"/tests/fixtures/games/*/data/*.fat "$src"/tests/fixtures/games/*/data/*/*.fat 2>/dev/null ;;
    png) ls "$src"/examples/data/*.png ;;
    scene|objstring|path|kitstream) ls "$src"/tests/fixtures/fuzz/*.bin ;;
    font) ls "$src"/tests/fixtures/fonts/*.met ;;
    reel) ls "$src"/tests/fixtures/reels/*.reel ;;
    pad) ls "$src"/tests/fixtures/games/app_frames/pad.txt ;;
    psmf) ls "$src"/fuzz/corpus/psmf/*.pmf "$src"/tests/fixtures/movies/*.pmf ;;
    atrac|psmf_atrac) ls "$src"/fuzz/corpus/"$1"/* ;;
    events) ;;
  esac
}
status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  for f in $(seeds "$name"); do [ -f "$f" ] && cp -n "$f" "$corpus/" || true; done
  if [ "$name" = events ] && [ -z "$(ls -A "$corpus")" ]; then
    printf 'suspend\nresume\nms-out\nms-in\numd-out\numd-in\ngpi 0x40\n' > "$corpus/lines"
  fi
  echo "fuzz: $name for ${seconds}s"
  (cd "$build/fuzz" && "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/crash-$name-" "$corpus") >"$build/fuzz/$name.log" 2>&1 \
    || { echo "fuzz: $name found a fault, see $build/fuzz/$name.log"; status=1; }
done
exit $status
