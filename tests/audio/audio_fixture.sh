#!/usr/bin/env bash
# The audio tests' world: a private PulseAudio server with fixed-name null sinks, a tone fed into
# the sink whose monitor the recording tests use as their microphone, the media files the playback
# tests play, and a loopback HTTP server for those files.
#
#   audio_fixture.sh start DIR     start everything in the background (detached from the caller)
#   audio_fixture.sh stop DIR      stop it and remove what start made
#
# Every background process runs under `timeout`, so a run that is cut short leaves nothing behind
# for longer than half an hour.
set -euo pipefail
cmd=$1
dir=$2
limit=1800
feed_rate=48000
tone_hz=440

stop_all() {
  if [ -f "$dir/pids" ]; then
    while read -r pid; do
      kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    done <"$dir/pids"
    rm -f "$dir/pids"
  fi
}

case "$cmd" in
start)
  stop_all
  rm -rf "$dir"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home" "$dir/media"
  export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
         PULSE_STATE_PATH="$dir/state" HOME="$dir/home"
  socket="$dir/native"
  cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=halvotra_mic_feed rate=$feed_rate channels=2
load-module module-null-sink sink_name=halvotra_play_out rate=48000 channels=2
load-module module-null-sink sink_name=halvotra_idle rate=48000 channels=2
set-default-sink halvotra_idle
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
PA
  setsid timeout $limit pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disallow-exit=yes </dev/null >"$dir/server.log" 2>&1 &
  echo $! >>"$dir/pids"
  export PULSE_SERVER="unix:$socket"
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null
  # The microphone's sound: an endless tone played into the feed sink with a short latency, so
  # the null sink runs in small blocks rather than two-second ones.
  setsid timeout $limit sh -c "sox -q -n -t raw -r $feed_rate -c 2 -e signed -b 16 - synth $limit sine $tone_hz vol 0.5 | pacat --playback --device=halvotra_mic_feed --latency-msec=100 --rate=$feed_rate --channels=2 --format=s16le" \
    </dev/null >"$dir/feed.log" 2>&1 &
  echo $! >>"$dir/pids"
  # Media for playback: a 1 kHz tone and a 660 Hz tone, in WAV, MP3 and AAC in MPEG-4.
  m="$dir/media"
  sox -q -n -r 48000 -c 2 -b 16 "$m/tone1000.wav" synth 3 sine 1000 vol 0.5
  sox -q -n -r 48000 -c 2 -b 16 "$m/long660.wav" synth 12 sine 660 vol 0.5
  ffmpeg -loglevel error -y -i "$m/tone1000.wav" -c:a aac -b:a 128k "$m/tone1000.m4a"
  ffmpeg -loglevel error -y -i "$m/tone1000.wav" -c:a libmp3lame -b:a 128k "$m/tone1000.mp3" ||
    sox -q "$m/tone1000.wav" "$m/tone1000.mp3"
  cp "$m/tone1000.wav" "$m/with space.wav"
  # Short clips, for many plays in a row.
  sox -q -n -r 48000 -c 2 -b 16 "$m/short1000.wav" synth 0.4 sine 1000 vol 0.5
  # Clips that cannot be played: nothing, random bytes, text, an M4A whose index comes first but
  # whose sound is cut off, and an M4A without its index (as a recording cut by a crash leaves it).
  : >"$m/empty.m4a"
  python3 -c 'import random, sys; random.seed(25); sys.stdout.buffer.write(random.randbytes(16384))' \
    >"$m/random.m4a"
  printf 'This is a voice message.\nNot really: it is text.\n' >"$m/text.m4a"
  ffmpeg -loglevel error -y -i "$m/tone1000.wav" -c:a aac -b:a 128k -movflags +faststart \
    "$m/indexfirst.m4a"
  head -c $(($(stat -c %s "$m/indexfirst.m4a") / 3)) "$m/indexfirst.m4a" >"$m/cutoff.m4a"
  python3 - "$m/tone1000.m4a" "$m/noindex.m4a" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
out, at = b"", 0
while at < len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind != b"moov":
        out += data[at:at + size]
    at += size
open(sys.argv[2], "wb").write(out)
PY
  # The files over HTTP on a loopback port chosen by the system.
  setsid timeout $limit python3 -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2] + ".tmp", "w").write(str(server.server_address[1]))
import os; os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
' "$m" "$dir/http.port" </dev/null >"$dir/http.log" 2>&1 &
  echo $! >>"$dir/pids"
  for _ in $(seq 100); do
    [ -f "$dir/http.port" ] && break
    sleep 0.1
  done
  [ -f "$dir/http.port" ]
  # Let the feed run into its steady state before any test records it.
  sleep 1
  ;;
stop)
  stop_all
  rm -rf "$dir/runtime" "$dir/media"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
