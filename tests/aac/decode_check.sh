#!/usr/bin/env bash
# Encodes test signals with aac_tool.exe (under Wine) and has ffprobe and ffmpeg, an independent
# decoder, judge the files: codec, profile, rate, channels and duration as written; the packets
# and lengths ffprobe reads through the edit list and without it (probe_check.py); a clean
# decode; the tone's frequency and level after decoding; the size of silence; a minute's bit rate.
# Usage: decode_check.sh WINE_EXEC AAC_TOOL_EXE
set -euo pipefail
wine_exec=$1
tool=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/halvotra-aac-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { echo "Z:${1//\//\\}"; }
fail() { echo "FAIL: $*"; exit 1; }

# name rate channels bitrate signal seconds frequency (0: no tone to check). "edge" puts a tone
# on the border of two MDCT lines, where nearly all of a frame's energy lands in two values.
cases=(
  "m16 16000 1 24000 tone:440 3 440"
  "edge 16000 1 24000 tone:1000 3 1000"
  "m48 48000 1 64000 tone:1000 3 1000"
  "m8 8000 1 16000 tone:440 3 440"
  "s44 44100 2 128000 tone:440 3 440"
  "s48 48000 2 128000 tone:1000 3 1000"
  "s22 22050 2 64000 tone:1000 3 1000"
  "quiet 48000 2 128000 silence 3 0"
  "hostile 44100 2 128000 hostile 2 0"
  "empty 44100 2 128000 silence 0 0"
  "long 48000 2 128000 mix:180 60 0"
)
encode=()
for c in "${cases[@]}"; do
  read -r name rate channels bitrate signal seconds _ <<<"$c"
  encode+=(encode "$(win "$work/$name.m4a")" "$rate" "$channels" "$bitrate" "$signal" "$seconds")
done
"$wine_exec" "$tool" "${encode[@]}" || fail "encoding"

check=()
for c in "${cases[@]}"; do
  read -r name rate channels bitrate signal seconds frequency <<<"$c"
  file="$work/$name.m4a"
  probe=$(ffprobe -v error -select_streams a:0 \
    -show_entries stream=codec_name,profile,sample_rate,channels,duration,bit_rate \
    -of default=nw=1 "$file") || fail "$name: ffprobe refused the file"
  field() { sed -n "s/^$1=//p" <<<"$probe"; }
  [ "$(field codec_name)" = aac ] || fail "$name: codec $(field codec_name)"
  [ "$(field sample_rate)" = "$rate" ] || fail "$name: sample rate $(field sample_rate)"
  [ "$(field channels)" = "$channels" ] || fail "$name: channels $(field channels)"
  # An empty track has no frame to read the profile from.
  if [ "$seconds" != 0 ]; then
    [ "$(field profile)" = LC ] || fail "$name: profile $(field profile)"
  fi
  awk -v d="$(field duration)" -v s="$seconds" -v r="$rate" \
    'BEGIN { exit !(d - s <= 2048 / r && s - d <= 2048 / r) }' ||
    fail "$name: duration $(field duration), wanted $seconds"
  python3 "$here/probe_check.py" "$file" "$(awk -v s="$seconds" -v r="$rate" 'BEGIN { printf "%d", s * r }')" ||
    fail "$name: structure as ffprobe reads it"
  errors=$(ffmpeg -nostdin -v error -i "$file" -f f32le -c:a pcm_f32le -y "$work/$name.raw" 2>&1) ||
    fail "$name: ffmpeg failed: $errors"
  [ -z "$errors" ] || fail "$name: decoder errors: $errors"
  if [ "$frequency" != 0 ]; then
    check+=(check "$(win "$work/$name.raw")" "$rate" "$channels" "$frequency" 0.5)
  fi
  size=$(stat -c %s "$file")
  case $name in
    quiet) [ "$size" -lt 4096 ] || fail "quiet: $size bytes for 3 s of silence" ;;
    long)
      awk -v b="$(field bit_rate)" -v t="$bitrate" 'BEGIN { exit !(b > 0.95 * t && b < 1.05 * t) }' ||
        fail "long: bit rate $(field bit_rate), wanted $bitrate"
      ;;
  esac
  echo "$name: ok ($size bytes, $(field duration) s, $(field bit_rate) bit/s)"
done
"$wine_exec" "$tool" "${check[@]}" || fail "decoded tones"
echo "all files decoded as written"
