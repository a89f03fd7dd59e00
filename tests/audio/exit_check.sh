#!/usr/bin/env bash
# A recording running when the program ends survives it: audio_exit.exe (under Wine) records
# through the audio module and is then closed, either by its window closing or by the end of the
# Windows session; ffprobe must then read the file it left as an AAC track as long as the time
# recorded, with whole packets laid out as the index says (tests/aac/probe_check.py).
# Usage: exit_check.sh WINE_EXEC AUDIO_EXIT_EXE close|session-end
set -euo pipefail
wine_exec=$1
tool=$2
how=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

status=0
out=$("$wine_exec" "$tool" module "$how" 2500) || status=$?
echo "$out"
[ "$status" = 0 ] || fail "audio_exit ended with $status"
path=$(sed -n 's/^path=//p' <<<"$out" | tr -d '\r')
recorded=$(sed -n 's/^recorded=//p' <<<"$out" | tr -d '\r')
[ -n "$path" ] && [ -n "$recorded" ] || fail "no recording reported"
file=$("$wine_exec" winepath -u "$path" | tail -n 1 | tr -d '\r')
trap 'rm -f "$file"' EXIT
[ -s "$file" ] || fail "$file is missing or empty"

duration=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of default=nw=1:nk=1 \
  "$file") || fail "ffprobe cannot read $file"
echo "recorded $recorded s; ffprobe reads $duration s"
# The capture starts a little before the start's answer and stops a little after the close.
awk -v d="$duration" -v r="$recorded" 'BEGIN { exit !(d - r <= 0.35 && r - d <= 0.35) }' ||
  fail "the file lasts $duration s, $recorded s were recorded"
python3 "$here/../aac/probe_check.py" "$file" any || fail "structure as ffprobe reads it"
