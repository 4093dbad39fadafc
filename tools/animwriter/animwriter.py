#!/usr/bin/env python3
"""Writes .anim files from frames.

  animwriter.py --out FILE [--fps N] [--color-format bgra8888|bgr888|gray4]
                [--mask auto|white|bitmap|rle] [--pixels auto|raw|rle|qoi]
                [--section NAME:FIRST:LAST ...] FRAME...

Each FRAME is a PNG (8-bit grey, grey+alpha, RGB or RGBA, not interlaced)
or raw pixels "W x H" given by --size WxH, in files ending in .bgra (4 bytes
a pixel: blue, green, red, alpha). All frames have one size, at most 255 a
side. The first frame of the file and of every section is stored whole, the
others as the pixels that differ from the frame before; --mask and --pixels
pick the codings (auto: the shortest). Sections name frame ranges (inclusive)
besides "default", which is always first and spans every frame.

Written for the system's reader and sharing nothing with it, so its files
judge the reader.
"""
import argparse
import struct
import sys
import zlib

SIGNATURE = b"bicycle1"
FORMATS = {"bgr888": 0, "gray4": 1, "bgra8888": 2}
MASK_BLACK, MASK_WHITE, MASK_RLE_BLACK, MASK_RLE_WHITE, MASK_BITMAP = range(5)
PIX_RAW, PIX_RLE, PIX_QOI = range(3)


# ---- input

def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("animwriter: %s is not a PNG" % path)
    pos, idat, w = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace or ctype not in (0, 2, 4, 6):
                sys.exit("animwriter: %s: only 8-bit, non-interlaced grey/RGB(A) PNGs" % path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    stride = w * channels
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    pixels = []
    for line in rows:
        for x in range(w):
            px = line[x * channels:(x + 1) * channels]
            if channels == 1:
                pixels.append((px[0], px[0], px[0], 255))
            elif channels == 2:
                pixels.append((px[0], px[0], px[0], px[1]))
            elif channels == 3:
                pixels.append((px[0], px[1], px[2], 255))
            else:
                pixels.append(tuple(px))
    return w, h, pixels  # (r, g, b, a)


def read_bgra(path, size):
    if not size:
        sys.exit("animwriter: %s: raw frames need --size WxH" % path)
    w, h = size
    data = open(path, "rb").read()
    if len(data) != w * h * 4:
        sys.exit("animwriter: %s holds %d bytes, not %d x %d x 4" % (path, len(data), w, h))
    return w, h, [(data[i + 2], data[i + 1], data[i], data[i + 3]) for i in range(0, len(data), 4)]


# ---- colour formats: what a pixel becomes in the file, and what the reader shows

def stored(fmt, p):
    r, g, b, a = p
    if fmt == "bgra8888":
        return p
    if fmt == "bgr888":
        return (r, g, b, 255)
    v = ((54 * r + 183 * g + 19 * b) >> 8) & 0xF0
    return (v, v, v, 255)


def pack(fmt, pixels):
    out = bytearray()
    if fmt == "gray4":
        for i in range(0, len(pixels), 2):
            hi = pixels[i][0] >> 4
            lo = pixels[i + 1][0] >> 4 if i + 1 < len(pixels) else 0
            out.append((hi << 4) | lo)
    else:
        for r, g, b, a in pixels:
            out += bytes((b, g, r, a)) if fmt == "bgra8888" else bytes((b, g, r))
    return bytes(out)


# ---- masks

class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            if b:
                out[i // 8] |= 0x80 >> (i % 8)
        return bytes(out)


def mask_bitmap(changed):
    bits = Bits()
    for c in changed:
        bits.put(1 if c else 0, 1)
    return MASK_BITMAP, len(bits.bits), bits.bytes()


def mask_rle(changed):
    runs, colour, n = [], changed[0], 0
    for c in changed:
        if c == colour:
            n += 1
        else:
            runs.append(n)
            colour, n = c, 1
    runs.append(n)
    bits = Bits()
    for i, run in enumerate(runs):
        # A run above 255 goes out as 255, an empty run of the other colour, and the rest.
        while run > 255:
            bits.put(7, 3)
            bits.put(255, 8)
            bits.put(0, 3)
            run -= 255
        if run < 7:
            bits.put(run, 3)
        else:
            bits.put(7, 3)
            bits.put(run, 8)
    return (MASK_RLE_WHITE if changed[0] else MASK_RLE_BLACK), len(bits.bits), bits.bytes()


# ---- pixel codings

def rle_encode(data, blk):
    elems = [data[i:i + blk] for i in range(0, len(data), blk)]
    out, i = bytearray(), 0
    while i < len(elems):
        j = i
        while j < len(elems) and j - i < 127 and elems[j] == elems[i]:
            j += 1
        if j - i >= 2:
            out.append(j - i)
            out += elems[i]
            i = j
            continue
        j = i
        while j < len(elems) and j - i < 127 and not (j + 1 < len(elems) and elems[j] == elems[j + 1]):
            j += 1
        j = max(j, i + 1)
        out.append(0x80 | (j - i))
        for e in elems[i:j]:
            out += e
        i = j
    return bytes(out)


def qoi_encode(pixels):
    seen = [(0, 0, 0, 0)] * 64
    prev = (0, 0, 0, 255)
    out, run = bytearray(), 0
    for p in pixels:
        if p == prev:
            run += 1
            if run == 62:
                out.append(0xC0 | (run - 1))
                run = 0
            continue
        if run:
            out.append(0xC0 | (run - 1))
            run = 0
        r, g, b, a = p
        slot = (r * 3 + g * 5 + b * 7 + a * 11) % 64
        if seen[slot] == p:
            out.append(slot)
        elif a == prev[3]:
            dr, dg, db = ((r - prev[0] + 128) & 255) - 128, ((g - prev[1] + 128) & 255) - 128, ((b - prev[2] + 128) & 255) - 128
            dr_dg, db_dg = dr - dg, db - dg
            if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                out.append(0x40 | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2))
            elif -32 <= dg <= 31 and -8 <= dr_dg <= 7 and -8 <= db_dg <= 7:
                out += bytes((0x80 | (dg + 32), ((dr_dg + 8) << 4) | (db_dg + 8)))
            else:
                out += bytes((0xFE, r, g, b))
        else:
            out += bytes((0xFF, r, g, b, a))
        seen[slot] = p
        prev = p
    if run:
        out.append(0xC0 | (run - 1))
    return bytes(out)


def code_pixels(fmt, pixels, choice):
    raw = pack(fmt, pixels)
    options = {
        "raw": (PIX_RAW, raw),
        "rle": (PIX_RLE, rle_encode(raw, {"bgr888": 3, "gray4": 1, "bgra8888": 4}[fmt])),
        "qoi": (PIX_QOI, qoi_encode(pixels)),
    }
    if choice != "auto":
        return options[choice]
    return min(options.values(), key=lambda o: len(o[1]))


def code_frame(fmt, frame, prev, whole, mask_choice, pixel_choice):
    if whole or prev is None:
        changed = [True] * len(frame)
    else:
        changed = [a != b for a, b in zip(frame, prev)]
    if not any(changed):
        return struct.pack("<BHH", MASK_BLACK << 4, 0, 0)
    if all(changed) and mask_choice in ("auto", "white"):
        enc, nbits, mask = MASK_WHITE, 0, b""
    elif mask_choice == "bitmap":
        enc, nbits, mask = mask_bitmap(changed)
    elif mask_choice == "rle":
        enc, nbits, mask = mask_rle(changed)
    else:
        enc, nbits, mask = min((mask_bitmap(changed), mask_rle(changed)), key=lambda m: len(m[2]))
    if nbits > 0xFFFF:
        sys.exit("animwriter: a mask of %d bits does not fit the format" % nbits)
    pix_enc, data = code_pixels(fmt, [p for p, c in zip(frame, changed) if c], pixel_choice)
    if len(data) > 0xFFFF:
        sys.exit("animwriter: a frame of %d pixel bytes does not fit the format" % len(data))
    return struct.pack("<BHH", (enc << 4) | pix_enc, nbits, len(data)) + mask + data


def write(args):
    size = None
    if args.size:
        w, h = args.size.lower().split("x")
        size = (int(w), int(h))
    frames, dims = [], None
    for path in args.frames:
        w, h, px = read_bgra(path, size) if path.endswith(".bgra") else read_png(path)
        if dims and dims != (w, h):
            sys.exit("animwriter: %s is %dx%d, the first frame %dx%d" % (path, w, h, dims[0], dims[1]))
        dims = (w, h)
        frames.append([stored(args.color_format, p) for p in px])
    if not frames:
        sys.exit("animwriter: no frames")
    w, h = dims
    if not (1 <= w <= 255 and 1 <= h <= 255):
        sys.exit("animwriter: frames must be 1..255 a side")
    sections = [("default", 0, len(frames) - 1)]
    for s in args.section:
        name, first, last = s.rsplit(":", 2)
        first, last = int(first), int(last)
        if not (0 <= first <= last < len(frames)):
            sys.exit("animwriter: section %s outside frames 0..%d" % (s, len(frames) - 1))
        sections.append((name, first, last))
    starts = {first for _, first, _ in sections}
    records, prev = [], None
    for i, frame in enumerate(frames):
        records.append(code_frame(args.color_format, frame, prev, i in starts, args.mask, args.pixels))
        prev = frame
    section_chunk_length = sum(13 + len(n.encode()) for n, _, _ in sections)
    offsets, pos = [], 34 + section_chunk_length
    for r in records:
        offsets.append(pos)
        pos += len(r)
    chunk = b"".join(struct.pack("<III", a, b, offsets[a]) + n.encode() + b"\0" for n, a, b in sections)
    frames_chunk = b"".join(records)
    max_mask = max(struct.unpack_from("<H", r, 1)[0] for r in records)
    max_pixels = max(struct.unpack_from("<H", r, 3)[0] for r in records)
    header = SIGNATURE + struct.pack("<BBBBHHBBIIII", 0, w, h, FORMATS[args.color_format], max_mask, max_pixels,
                                     args.fps, 0, len(chunk), len(frames_chunk), len(sections), len(frames))
    with open(args.out, "wb") as f:
        f.write(header + chunk + frames_chunk)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--fps", type=int, default=10)
    p.add_argument("--color-format", choices=sorted(FORMATS), default="bgra8888")
    p.add_argument("--mask", choices=["auto", "white", "bitmap", "rle"], default="auto")
    p.add_argument("--pixels", choices=["auto", "raw", "rle", "qoi"], default="auto")
    p.add_argument("--section", action="append", default=[])
    p.add_argument("--size", help="WxH of raw .bgra frames")
    p.add_argument("frames", nargs="*")
    args = p.parse_args()
    if not 0 <= args.fps <= 255:
        p.error("--fps must be 0..255")
    write(args)


if __name__ == "__main__":
    main()
