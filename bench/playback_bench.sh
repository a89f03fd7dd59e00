#!/usr/bin/env bash
# Threads and working set over a run of clips (bench/playback_bench.cpp says what each mode plays
# through), each mode in a fresh process, against the audio tests' private PulseAudio server.
# Usage: bench/playback_bench.sh [BUILD_DIR] [CLIPS] [end|stop] [IDLE_SECONDS] [MODES...]
#   end: a 3 s clip (or $PLAYBACK_BENCH_CLIP from the audio tests' media) played to its end;
#   stop: a 12 s clip stopped after 1.2 s. Run scripts/test once before, to build everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
clips=${2:-30}
how=${3:-end}
idle=${4:-20}
shift $(($# < 4 ? $# : 4))
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(session reader player module)
world="$build/bench/playback-world"
"$root/tests/audio/audio_fixture.sh" start "$world"
trap '"$root/tests/audio/audio_fixture.sh" stop "$world"' EXIT
export PULSE_SERVER="unix:$world/native" PULSE_SINK=halvotra_idle \
       PULSE_SOURCE=halvotra_idle.monitor
media='Z:'$(echo "$world/media" | tr / '\\')
clip=${PLAYBACK_BENCH_CLIP:-tone1000.wav}
[ "$how" = stop ] && clip=long660.wav
for mode in "${modes[@]}"; do
  xvfb-run -a "$root/scripts/wine-session" "$build" "$build/wine-exec" \
    "$build/bench/playback_bench.exe" "$mode" "$media\\$clip" "$clips" "$how" "$idle"
done
