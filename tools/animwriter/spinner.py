#!/usr/bin/env python3
"""Draws a spinner: a ring of dots with a bright head and a fading tail,
one frame per step of the head, as RGBA PNG files, and with --out turns
them into an .anim file through animwriter.py.

  spinner.py --size 16 --frames 8 --out spinner_back_16x16.anim --color-format gray4
  spinner.py --size 8 --frames 8 --out spinner_front_8x8.anim --color-format bgr888
  spinner.py --size 8 --frames 8 --dir DIR        # only the PNG frames (frame00.png, ...)
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, w, h, rgba):
    raw = b"".join(b"\0" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def frame(size, frames, step):
    """A ring of `frames` dots; dot `step` is the head, the ones before it fade out."""
    rgba = bytearray(size * size * 4)
    for i in range(size * size):
        rgba[i * 4 + 3] = 255  # opaque black
    centre = (size - 1) / 2
    radius = max(size / 2 - 1.5, 1.0)
    dot = max(size / 10, 0.7)
    for k in range(frames):
        age = (step - k) % frames
        level = max(255 - age * 255 * 2 // frames, 0)
        if level == 0:
            continue
        a = 2 * math.pi * k / frames - math.pi / 2
        cx, cy = centre + radius * math.cos(a), centre + radius * math.sin(a)
        for y in range(size):
            for x in range(size):
                d = math.hypot(x - cx, y - cy)
                cover = min(max(dot + 0.5 - d, 0.0), 1.0)
                v = int(level * cover)
                i = (y * size + x) * 4
                if v > rgba[i]:
                    rgba[i] = rgba[i + 1] = rgba[i + 2] = v
    return rgba


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--size", type=int, default=16)
    p.add_argument("--frames", type=int, default=8)
    p.add_argument("--fps", type=int, default=10)
    p.add_argument("--color-format", default="gray4")
    p.add_argument("--dir", help="write the PNG frames here")
    p.add_argument("--out", help="write the .anim file")
    a = p.parse_args()
    if not (a.dir or a.out):
        p.error("give --dir or --out")
    if not (1 <= a.size <= 255 and a.frames >= 1):
        p.error("--size 1..255, --frames at least 1")
    with tempfile.TemporaryDirectory() as tmp:
        folder = a.dir or tmp
        os.makedirs(folder, exist_ok=True)
        paths = []
        for step in range(a.frames):
            path = os.path.join(folder, "frame%02d.png" % step)
            write_png(path, a.size, a.size, frame(a.size, a.frames, step))
            paths.append(path)
        if a.out:
            subprocess.run([sys.executable, os.path.join(HERE, "animwriter.py"), "--out", a.out, "--fps", str(a.fps),
                            "--color-format", a.color_format] + paths, check=True)


if __name__ == "__main__":
    main()
