#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing. `deps.sh fuzz` adds clang and libFuzzer's run time for `make fuzz`.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  libpython3.11-dev libpng-dev zlib1g-dev libsdl2-dev
  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox python3 libpython3.11-testsuite
)
if [ "${1:-}" = fuzz ]; then
  PKGS+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
