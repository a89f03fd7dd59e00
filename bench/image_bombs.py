#!/usr/bin/env python3
"""Writes the hostile and heavy images that bench/image_bomb_bench.sh feeds to compress.

  zbomb.png     640x480 RGB with one zTXt chunk inflating to ZTXT_GIB GiB of zeros
  frames-N.gif  N frames of 1x1 pixels (15 bytes each)
  big.png       16384x16384 RGB of zeros (at the decoding budget; about 0.8 MB)

Usage: image_bombs.py OUT_DIR [ZTXT_GIB] [FRAME_COUNTS...]
"""
import struct
import sys
import zlib
from pathlib import Path


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    squeeze = zlib.compressobj(9)
    row = b"\0" * (1 + 3 * width)
    idat = b"".join(squeeze.compress(row) for _ in range(height)) + squeeze.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", idat) +
            chunk(b"IEND", b""))


def ztxt_bomb(gib):
    squeeze = zlib.compressobj(9)
    block = b"\0" * (64 << 20)
    parts = [squeeze.compress(block) for _ in range(gib * 16)]
    parts.append(squeeze.flush())
    return chunk(b"zTXt", b"Comment\0\0" + b"".join(parts))


def gif(frames):
    head = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    # One pixel of index 0 in 3-bit LZW codes: clear (4), 0, end (5).
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
    return head + frame * frames + b"\x3b"


def main():
    out = Path(sys.argv[1])
    gib = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    counts = [int(n) for n in sys.argv[3:]] or [100000, 1000000]
    out.mkdir(parents=True, exist_ok=True)
    (out / "zbomb.png").write_bytes(png(640, 480, ztxt_bomb(gib)))
    for n in counts:
        (out / f"frames-{n}.gif").write_bytes(gif(n))
    (out / "big.png").write_bytes(png(16384, 16384))


if __name__ == "__main__":
    main()
