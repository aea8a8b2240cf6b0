#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing. `deps.sh fuzz` adds clang and libFuzzer's run time for `make fuzz`;
# `deps.sh bench` adds pygame and numpy, which `make bench` measures frames beside.
#
#   deps.sh [fuzz|bench]  checks, and installs what is missing (as root, or through sudo)
set -euo pipefail
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,6s/^# \{0,1\}//p' "$0"
  exit 0
fi
PKGS=(
  build-essential cmake ninja-build pkg-config
  libpython3.11-dev libpng-dev zlib1g-dev libsdl2-dev
  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox python3 libpython3.11-testsuite
  # the window tests' virtual display, with the fonts of the window library's message box,
  # and the X library they read the window back with
  xvfb xfonts-base libx11-dev
)
if [ "${1:-}" = fuzz ]; then
  PKGS+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = bench ]; then
  PKGS+=(python3-pygame python3-numpy)
fi
# One query for all of them: the packages installed, one a line.
# (dpkg-query fails when it knows one of them not at all: that is "missing" too).
installed=" $( (dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PKGS[@]}" 2>/dev/null || true) |
              awk '$1 == "ii" { print $2 }' | tr '\n' ' ') "
missing=()
for p in "${PKGS[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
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
