#!/usr/bin/env bash
# Makes a 4000x3000 photo-like image, then times vipsthumbnail and cjpeg on it beside
# bench/image_bench.exe under Wine at the same size and quality.
# Usage: bench/image_bench.sh BUILD_DIR [RUNS]   (default 5 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-5}
work=$(mktemp -d /tmp/halvotra-image-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Smooth colour fields with grain: closer to a photo than flat test patterns.
ffmpeg -hide_banner -loglevel error -f lavfi -i "gradients=s=4000x3000:c0=0x204060:c1=0xe0c080:c2=0x40a040:c3=0x8040c0:n=4:seed=7,noise=alls=2:allf=t,format=rgb24" \
  -frames:v 1 -pix_fmt rgb24 "$work/photo.ppm"
cjpeg -quality 92 "$work/photo.ppm" >"$work/photo.jpg"
ls -l "$work/photo.jpg" | awk '{printf "photo.jpg: 4000x3000, %d bytes\n", $5}'

best() { sort -n | head -1; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1; }

echo "vipsthumbnail 1000 px, Q=80:"
for i in $(seq "$runs"); do
  timed vipsthumbnail "$work/photo.jpg" -s 1000x1000 -o "$work/vips.jpg[Q=80]"
done | sort -n | awk '{t[NR]=$1; m[NR]=$2} END {printf "  median %.0f ms, max RSS %.1f MiB\n", t[int((NR+1)/2)]*1000, m[int((NR+1)/2)]/1024}'

echo "cjpeg -quality 80 (4:2:0) of 12 MP:"
for i in $(seq "$runs"); do
  timed cjpeg -quality 80 -outfile "$work/cjpeg.jpg" "$work/photo.ppm"
done | sort -n | awk '{t[NR]=$1} END {m=t[int((NR+1)/2)]; printf "  median %.0f ms, %.1f MP/s (includes reading the PPM)\n", m*1000, 12/m}'

echo "image_bench.exe (under Wine):"
winpath="Z:${work//\//\\}"
xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" "$build/bench/image_bench.exe" \
  compress "$winpath\\photo.jpg" 1000 0.8 "$runs" | sed 's/^/  /'
xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" "$build/bench/image_bench.exe" \
  encode "$winpath\\photo.ppm" 80 "$runs" | sed 's/^/  /'
