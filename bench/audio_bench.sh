#!/usr/bin/env bash
# Runs the recording CPU benchmark against the audio tests' private PulseAudio server.
# Usage: bench/audio_bench.sh [BUILD_DIR]   (run scripts/test once before, to build everything)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
world="$build/bench/audio-world"
"$root/tests/audio/audio_fixture.sh" start "$world"
trap '"$root/tests/audio/audio_fixture.sh" stop "$world"' EXIT
export PULSE_SERVER="unix:$world/native" PULSE_SINK=halvotra_idle \
       PULSE_SOURCE=halvotra_mic_feed.monitor
xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" \
  "$build/bench/audio_record_bench.exe"
