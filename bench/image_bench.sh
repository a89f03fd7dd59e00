#!/usr/bin/env bash
# Makes photo-like images of 12 MP (4000x3000) and 48 MP (8000x6000), then times vipsthumbnail
# beside bench/image_bench.exe under Wine shrinking each to 1000 px at the same quality (median
# of RUNS, with the peak memory of each), and cjpeg beside our JPEG encoder on the 12 MP image.
# Usage: bench/image_bench.sh BUILD_DIR [RUNS]   (default 5 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-5}
work=$(mktemp -d /tmp/halvotra-image-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
winpath="Z:${work//\//\\}"
timed() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1; }
wine_bench() {
  xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" "$build/bench/image_bench.exe" "$@"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for size in 4000x3000 8000x6000; do
  # Smooth colour fields with grain: closer to a photo than flat test patterns.
  ffmpeg -hide_banner -loglevel error -f lavfi -i "gradients=s=$size:c0=0x204060:c1=0xe0c080:c2=0x40a040:c3=0x8040c0:n=4:seed=7,noise=alls=2:allf=t,format=rgb24" \
    -frames:v 1 -pix_fmt rgb24 "$work/$size.ppm"
  cjpeg -quality 92 "$work/$size.ppm" >"$work/$size.jpg"
  echo "$size.jpg: $(stat -c %s "$work/$size.jpg") bytes"
  vips=$(for i in $(seq "$runs"); do
    timed vipsthumbnail "$work/$size.jpg" -s 1000x1000 -o "$work/vips.jpg[Q=80]"
  done | sort -n | awk '{t[NR]=$1; m[NR]=$2} END {i=int((NR+1)/2); printf "%.0f %.1f", t[i]*1000, m[i]/1024}')
  echo "  vipsthumbnail 1000 px, Q=80: median ${vips% *} ms, max RSS ${vips#* } MiB"
  ours=$(wine_bench compress "$winpath\\$size.jpg" 1000 0.8 "$runs")
  sed 's/^/  /' <<<"$ours"
  median=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$ours")
  awk -v a="$median" -v b="${vips% *}" 'BEGIN {printf "  compress / vipsthumbnail: %.2fx\n", a / b}'
done

echo "cjpeg -quality 80 (4:2:0) of 12 MP:"
for i in $(seq "$runs"); do
  timed cjpeg -quality 80 -outfile "$work/cjpeg.jpg" "$work/4000x3000.ppm"
done | sort -n | awk '{t[NR]=$1} END {m=t[int((NR+1)/2)]; printf "  median %.0f ms, %.1f MP/s (includes reading the PPM)\n", m*1000, 12/m}'
echo "image_bench.exe encode (under Wine):"
wine_bench encode "$winpath\\4000x3000.ppm" 80 "$runs" | sed 's/^/  /'
