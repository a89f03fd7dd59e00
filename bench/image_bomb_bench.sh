#!/usr/bin/env bash
# Feeds compress the hostile and heavy images of bench/image_bombs.py (Python's zlib): a PNG whose
# zTXt chunk inflates to 3 GiB, GIFs of 100,000 and 1,000,000 frames of 1x1, and six calls at once
# of a 16384x16384 PNG (at the decoding budget). Each case runs in a fresh Wine process, stopped
# after LIMIT seconds; prints the time and the process's peak memory as the program sees it.
# Usage: bench/image_bomb_bench.sh BUILD_DIR [LIMIT] [BENCH_EXE]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
limit=${2:-120}
exe=${3:-$build/bench/image_bench.exe}
work=$(mktemp -d /tmp/halvotra-image-bombs.XXXXXX)
trap 'rm -rf "$work"' EXIT
winpath="Z:${work//\//\\}"
python3 "$root/bench/image_bombs.py" "$work" 3 100000 1000000
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
run() {
  echo "== $*"
  local start=$SECONDS
  timeout "$limit" xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" "$exe" "$@" |
    sed 's/^/  /'
  [ "${PIPESTATUS[0]}" = 124 ] && echo "  not settled after $limit s"
  echo "  wall $((SECONDS - start)) s with Wine's start"
}
run compress "$winpath\\zbomb.png" 320 0.8 1
run compress "$winpath\\frames-100000.gif" 320 0.8 1
run compress "$winpath\\frames-1000000.gif" 320 0.8 1
run compress "$winpath\\big.png" 320 0.8 1
run together "$winpath\\big.png" 320 6
