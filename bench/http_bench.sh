#!/usr/bin/env bash
# Runs bench/http_bench.exe against the loopback test server and times curl on the same URLs.
# Usage: bench/http_bench.sh BUILD_DIR [SIZE_BYTES] [RUNS]   (default 256 MiB, 3 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
size=${2:-268435456}
runs=${3:-3}
work=$(mktemp -d /tmp/halvotra-http-bench.XXXXXX)
trap 'python3 "$root/tests/transfers/server.py" stop --port-file "$work/port"; rm -rf "$work"' EXIT

python3 "$root/tests/transfers/server.py" start --port-file "$work/port" --idle-timeout 300 >/dev/null
port=$(cut -d' ' -f1 "$work/port")
base="http://127.0.0.1:$port"
head -c "$size" /dev/zero >"$work/upload.bin"

best() { sort -n | head -1; }
echo "curl:"
for i in $(seq "$runs"); do
  curl -s -o "$work/curl.bin" -w '%{time_total}\n' "$base/bytes?n=$size"
done | best | xargs printf '  curl -o  best %.3f s\n'
for i in $(seq "$runs"); do
  curl -s -o /dev/null -T "$work/upload.bin" -w '%{time_total}\n' "$base/sink"
done | best | xargs printf '  curl -T  best %.3f s\n'
rm -f "$work/curl.bin"

echo "http_bench.exe (under Wine):"
xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" "$build/bench/http_bench.exe" \
  "$base" "$size" "Z:${work//\//\\}\\upload.bin" "$runs" | sed 's/^/  /'
