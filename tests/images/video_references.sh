#!/usr/bin/env bash
# Usage: video_references.sh FIXTURE_DIR OUT_DIR
# The references of the video thumbnail tests: ffmpeg, a decoder of its own, decodes each
# fixture's frame in the colours the file states, turns it upright as the file asks (ffmpeg
# applies a track's rotation by default) and averages it down to the thumbnail's size; written
# as raw BGRA, OUT_DIR/<fixture>.bgra; and at the frame's own size, OUT_DIR/<fixture>.full.bgra.
set -euo pipefail
fixtures=$1
out=$2
mkdir -p "$out"
decode() {  # fixture scale-options file
  ffmpeg -nostdin -v error -y -i "$fixtures/$1" -frames:v 1 -vf "scale=$2" -pix_fmt bgra \
    -f rawvideo "$out/$3.part"
  mv "$out/$3.part" "$out/$3"
}
reference() {  # fixture width height [more scale options]
  decode "$1" "$2:$3:flags=area${4:-}" "$1.bgra"
  decode "$1" "flags=accurate_rnd+full_chroma_int+bitexact${4:-}" "$1.full.bgra"
}
reference h264-322x180.mp4 320 179
reference h264-854x480-bt709.mp4 320 180
reference h264-322x180-fullrange.mp4 320 179
# ffmpeg takes untagged video as BT.601 at any size; players take HD as BT.709.
reference h264-1280x720.mp4 320 180 :in_color_matrix=bt709
reference mjpeg-322x180.avi 320 179
reference mjpeg-854x480.avi 320 180
reference h264-322x180-rotate90.mp4 320 572
reference h264-322x180-rotate180.mp4 320 179
reference h264-322x180-rotate270.mp4 320 572
