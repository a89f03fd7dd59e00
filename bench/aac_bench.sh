#!/usr/bin/env bash
# Times bench/aac_bench.exe (under Wine) and ffmpeg's own AAC encoder on the same input and bit
# rate. Usage: bench/aac_bench.sh BUILD_DIR [SECONDS] [RUNS]   (default 60 s, 3 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
runs=${3:-3}
work=$(mktemp -d /tmp/halvotra-aac-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { echo "Z:${1//\//\\}"; }

xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" "$build/bench/aac_bench.exe" \
  "$(win "$work/ours.m4a")" "$(win "$work/input.wav")" "$seconds" "$runs" | sed 's/^/  /'
echo "  file: $(stat -c %s "$work/ours.m4a") bytes," \
  "$(ffprobe -v error -show_entries format=bit_rate -of default=nw=1:nk=1 "$work/ours.m4a") bit/s"

echo "ffmpeg -c:a aac -b:a 128k, same WAV input (best of $runs, process included):"
best=""
for i in $(seq "$runs"); do
  t=$( { /usr/bin/time -f '%e %U %S' ffmpeg -nostdin -v error -y -i "$work/input.wav" \
         -c:a aac -b:a 128k "$work/ffmpeg.m4a"; } 2>&1 | tail -1)
  best=$(printf '%s\n%s\n' "$best" "$t" | sed '/^$/d' | sort -n | head -1)
done
read -r wall user sys <<<"$best"
awk -v w="$wall" -v u="$user" -v s="$sys" -v d="$seconds" \
  'BEGIN { printf "  wall %.3f s, CPU %.3f s, %.0fx real time, %.2f%% of one core\n", w, u + s, d / w, 100 * (u + s) / d }'
echo "  file: $(stat -c %s "$work/ffmpeg.m4a") bytes," \
  "$(ffprobe -v error -show_entries format=bit_rate -of default=nw=1:nk=1 "$work/ffmpeg.m4a") bit/s"
