#!/usr/bin/env bash
# downloadFile against a bare WinHttpReadData + WriteFile loop, and uploadFile, each run in a
# fresh process under Wine, in interleaved rounds against the loopback test server; curl on the
# same URLs for comparison. Prints the medians, their ratio and the load average around the run.
# Usage: bench/http_bench.sh BUILD_DIR [SIZE_BYTES] [ROUNDS]   (default 256 MiB, 7 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
size=${2:-268435456}
rounds=${3:-7}
work=$(mktemp -d /tmp/halvotra-http-bench.XXXXXX)
trap 'python3 "$root/tests/transfers/server.py" stop --port-file "$work/port"; rm -rf "$work"' EXIT

python3 "$root/tests/transfers/server.py" start --port-file "$work/port" --idle-timeout 300 >/dev/null
port=$(cut -d' ' -f1 "$work/port")
base="http://127.0.0.1:$port"
head -c "$size" /dev/zero >"$work/upload.bin"
windows_work="Z:${work//\//\\}"

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$rounds"); do
  curl -s -o "$work/curl.bin" -w '%{time_total}\n' "$base/bytes?n=$size" >>"$work/curl-down"
  curl -s -o /dev/null -T "$work/upload.bin" -w '%{time_total}\n' "$base/sink" >>"$work/curl-up"
done
rm -f "$work/curl.bin"

# One Wine session for every round (a warm wineserver); each measure is a process of its own, and
# the order of the two download sides alternates from round to round.
cat >"$work/rounds.sh" <<SCRIPT
set -e
for i in \$(seq $rounds); do
  if [ \$((i % 2)) -eq 1 ]; then order="bare download"; else order="download bare"; fi
  for mode in \$order; do
    # Each side writes a new file: freeing the last round's copy is no part of either.
    rm -f "$work/target.bin"
    ./wine-exec bench/http_bench.exe \$mode "$base" "$size" "$windows_work\\\\target.bin"
  done
  ./wine-exec bench/http_bench.exe upload "$base" "$windows_work\\\\upload.bin"
done
SCRIPT
(cd "$build" && xvfb-run -a "$root/scripts/wine-session" . bash "$work/rounds.sh") \
  | tee "$work/rounds.log" | sed 's/^/  /'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

field() { awk -v m="$1" -v f="$2" '$1 == m { for (i = 2; i < NF; i++) if ($i == f) print $(i + 1) }' "$work/rounds.log"; }
bare=$(field bare seconds | median)
down=$(field download seconds | median)
up=$(field upload seconds | median)
printf 'size %s bytes, %s rounds (medians)\n' "$size" "$rounds"
printf '  downloadFile %.3f s, bare loop %.3f s: %.2fx; curl -o %.3f s\n' "$down" "$bare" \
  "$(awk -v a="$down" -v b="$bare" 'BEGIN {print a / b}')" "$(median <"$work/curl-down")"
printf '  downloadFile peak working set growth %s MiB (bare loop %s MiB)\n' \
  "$(field download peak_mib | median)" "$(field bare peak_mib | median)"
printf '  uploadFile %.3f s; curl -T %.3f s\n' "$up" "$(median <"$work/curl-up")"
