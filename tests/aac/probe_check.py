#!/usr/bin/env python3
"""The structure of an M4A file of ours as ffprobe, an independent reader, sees it.

Usage: probe_check.py FILE SAMPLES
  SAMPLES  the samples per channel the file must play, or "any" to take the length the file gives
           (its other figures are still checked against it)

ffprobe reads the file twice: as a player does, through the edit list, and with the edit list
ignored, which shows the track's media as the index lays it out. The figures expected come from
the AAC-LC frame of 1024 samples and the decoder's delay of one frame, worked out here:
- access units: none for an empty file, else enough to cover the delay and every sample,
  ceil((SAMPLES + 1024) / 1024);
- through the edit list: the first packet starts at -1024 (the delay is skipped), each next one
  1024 later, and the last ends where the samples end, so the durations add up to SAMPLES + 1024
  and the stream lasts SAMPLES from 0;
- without it: the track's media (its media header's duration, as far as the sample table holds)
  is every unit whole, units * 1024 from 0;
- the units lie one after another from byte 44, after ftyp (28 bytes), free (8) and the media
  box's header (8).
Prints the figures, then "ok"; exits 1 with the first difference.
"""
import json
import subprocess
import sys

FRAME = 1024
DELAY = 1024
FIRST_UNIT_AT = 28 + 8 + 8


def probe(path, *options):
    out = subprocess.run(
        ["ffprobe", "-v", "error", *options, "-select_streams", "a:0", "-show_entries",
         "packet=pts,duration,size,pos:stream=codec_name,start_pts,duration_ts", "-of", "json",
         path],
        capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"FAIL: ffprobe refused {path}: {out.stderr.strip()}")
    data = json.loads(out.stdout)
    if not data.get("streams"):
        sys.exit(f"FAIL: {path}: no audio stream")
    return data["streams"][0], data.get("packets", [])


def main():
    path, wanted = sys.argv[1], sys.argv[2]
    stream, packets = probe(path)
    raw_stream, raw_packets = probe(path, "-ignore_editlist", "1")

    def expect(what, found, expected):
        if found != expected:
            sys.exit(f"FAIL: {path}: {what} is {found}, expected {expected}")

    expect("codec", stream.get("codec_name"), "aac")
    samples = int(stream.get("duration_ts", 0)) if wanted == "any" else int(wanted)
    units = 0 if samples == 0 else -(-(samples + DELAY) // FRAME)
    print(f"{path}: {samples} samples, {units} access units")

    # As a player reads it: through the edit list.
    expect("packet count", len(packets), units)
    if units:
        expect("stream start", stream.get("start_pts"), 0)
        expect("stream length", int(stream.get("duration_ts", -1)), samples)
        for i, packet in enumerate(packets):
            expect(f"packet {i} start", packet["pts"], i * FRAME - DELAY)
        ends = samples + DELAY - (units - 1) * FRAME
        expect("last packet's duration", packets[-1]["duration"], ends)
        expect("sum of packet durations", sum(p["duration"] for p in packets), samples + DELAY)

    # The media as the index lays it out, without the edit list.
    expect("packet count without the edit list", len(raw_packets), units)
    if units:
        expect("media length", int(raw_stream.get("duration_ts", -1)), units * FRAME)
        for i, packet in enumerate(raw_packets):
            expect(f"packet {i} start without the edit list", packet["pts"], i * FRAME)
            expect(f"packet {i} duration without the edit list", packet["duration"], FRAME)
        position = FIRST_UNIT_AT
        for i, packet in enumerate(raw_packets):
            expect(f"packet {i} position", int(packet["pos"]), position)
            position += int(packet["size"])
    print("ok")


if __name__ == "__main__":
    main()
