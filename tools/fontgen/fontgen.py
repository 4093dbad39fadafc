#!/usr/bin/env python3
"""Generates the fonts compiled into the program.

Each font is converted by lv_font_conv from a freely licensed Debian font
(DejaVu Sans, package fonts-dejavu-core) into the toolkit's binary format,
and that file is turned into a C++ table for lib/lvgl_addons/fonts/baked_font.h:
one record per glyph (code, advance, box) and the glyphs' coverage at
4 bits a pixel. The binary file is read here, not embedded, so the program
carries no parser for it besides the toolkit's own.

  fontgen.py --out DIR          write every font's table into DIR
  fontgen.py --bin NAME FILE    write the binary font NAME is made from, for
                                tests that compare the two
  fontgen.py --list             the font names

lv_font_conv is taken from .cache/node (scripts/setup installs it) unless
LV_FONT_CONV names another.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
# Printable ASCII (every text the update screens show) and the cursor "▶"
# of the dialog, submenu and variable-item list.
RANGES = ["0x20-0x7E", "0x25B6"]
BPP = 4

# Name, pixel size. The names count the capital height in pixels: 5 for the
# 16-row front (a 9-pixel line), 9 and 7 for the 80-row back.
FONTS = [
    ("lv_font_mivex_regular_5", 7),
    ("lv_font_mivex_regular_9", 12),
    ("lv_font_mivex_regular_7", 9),
]


def converter():
    conv = os.environ.get("LV_FONT_CONV") or os.path.join(ROOT, ".cache", "node", "node_modules", ".bin", "lv_font_conv")
    if not os.access(conv, os.X_OK):
        sys.exit("fontgen: lv_font_conv not found at %s; run scripts/setup" % conv)
    if not os.access(SANS, os.R_OK):
        sys.exit("fontgen: %s missing; run scripts/setup (fonts-dejavu-core)" % SANS)
    return conv


def conv_args(size):
    ranges = [a for r in RANGES for a in ("-r", r)]
    return ["--font", SANS] + ranges + ["--size", str(size), "--bpp", str(BPP), "--no-compress", "--no-kerning"]


def write_bin(name, out):
    size = dict(FONTS)[name]
    subprocess.run([converter()] + conv_args(size) + ["--format", "bin", "-o", out], check=True,
                   stdout=subprocess.DEVNULL)


class Bits:
    def __init__(self, data, start):
        self.data, self.bit = data, start * 8

    def get(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.data[self.bit // 8] >> (7 - self.bit % 8)) & 1)
            self.bit += 1
        return v

    def signed(self, n):
        v = self.get(n)
        return v - (1 << n) if n and v & (1 << (n - 1)) else v


def parse(data):
    tables, pos = {}, 0
    while pos + 8 <= len(data):
        length, tag = struct.unpack_from("<I4s", data, pos)
        tables[tag.decode()] = (pos, length)
        pos += length
    hp = tables["head"][0] + 8
    ascent, descent = struct.unpack_from("<Hh", data, hp + 8)
    default_adv, = struct.unpack_from("<H", data, hp + 22)
    loca_u32, _gid16, adv_frac, bpp, xy_bits, wh_bits, adv_bits, compression = data[hp + 26:hp + 34]
    ul_pos, ul_thick = struct.unpack_from("<hH", data, hp + 36)
    if bpp != BPP or compression != 0:
        raise SystemExit("fontgen: unexpected converter output (bpp %d, compression %d)" % (bpp, compression))
    cstart = tables["cmap"][0]
    count, = struct.unpack_from("<I", data, cstart + 8)
    codes = {}
    for i in range(count):
        off, start, length, gid_off, entries, fmt = struct.unpack_from("<IIHHHB", data, cstart + 12 + i * 16)
        d = cstart + off
        for rel in range(length):
            if fmt == 2:
                gid = gid_off + rel
            elif fmt == 0:
                if rel >= entries or (rel and not data[d + rel]):
                    continue
                gid = gid_off + data[d + rel]
            elif fmt == 3:
                deltas = [struct.unpack_from("<H", data, d + 2 * k)[0] for k in range(entries)]
                if rel not in deltas:
                    continue
                gid = gid_off + deltas.index(rel)
            else:
                raise SystemExit("fontgen: cmap format %d not handled" % fmt)
            codes[start + rel] = gid
    lstart, _ = tables["loca"]
    gcount, = struct.unpack_from("<I", data, lstart + 8)
    loca = [struct.unpack_from("<I" if loca_u32 else "<H", data, lstart + 12 + k * (4 if loca_u32 else 2))[0]
            for k in range(gcount)]
    gstart = tables["glyf"][0]
    glyphs = []
    for code in sorted(codes):
        b = Bits(data, gstart + loca[codes[code]])
        adv = b.get(adv_bits) if adv_bits else default_adv
        adv_fp = adv if adv_frac else adv * 16
        x, y = b.signed(xy_bits), b.signed(xy_bits)
        w, h = b.get(wh_bits), b.get(wh_bits)
        glyphs.append((code, adv_fp, x, y, w, h, [b.get(bpp) for _ in range(w * h)]))
    return {"ascent": ascent, "descent": descent, "ul_pos": ul_pos, "ul_thick": ul_thick, "glyphs": glyphs}


def table_source(name, size, font):
    packed, records = bytearray(), []
    for code, adv_fp, x, y, w, h, values in font["glyphs"]:
        records.append((code, adv_fp, w, h, x, y, len(packed)))
        for i in range(0, len(values), 2):
            lo = values[i + 1] if i + 1 < len(values) else 0
            packed.append((values[i] << 4) | lo)
    out = []
    out.append("// Generated by tools/fontgen/fontgen.py from DejaVu Sans at %d px (lv_font_conv %s)." %
               (size, " ".join(a for a in conv_args(size)[2:])))
    out.append("// Do not edit: run the generator instead.")
    out.append('#include "baked_font.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("constexpr uint8_t kBitmaps[] = {")
    for i in range(0, len(packed), 16):
        out.append("    " + ", ".join("0x%02x" % v for v in packed[i:i + 16]) + ",")
    out.append("};")
    out.append("")
    out.append("constexpr BakedFontGlyph kGlyphs[] = {")
    for r in records:
        out.append("    {%d, %d, %d, %d, %d, %d, %d}," % r)
    out.append("};")
    out.append("")
    out.append("constexpr BakedFontData kData = {kGlyphs, sizeof(kGlyphs) / sizeof(kGlyphs[0]), kBitmaps, sizeof(kBitmaps)};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append('extern "C" const lv_font_t %s = {' % name)
    out.append("    baked_font_get_glyph_dsc,")
    out.append("    baked_font_get_glyph_bitmap,")
    out.append("    %d,  // line height" % (font["ascent"] - font["descent"]))
    out.append("    %d,  // base line" % (-font["descent"]))
    out.append("    0,")
    out.append("    0,")
    out.append("    %d," % font["ul_pos"])
    out.append("    %d," % font["ul_thick"])
    out.append("    &kData,")
    out.append("    nullptr,")
    out.append("    nullptr,")
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", help="folder for the generated tables")
    p.add_argument("--bin", nargs=2, metavar=("NAME", "FILE"))
    p.add_argument("--list", action="store_true")
    a = p.parse_args()
    if a.list:
        for name, size in FONTS:
            print(name, size)
        return
    if a.bin:
        if a.bin[0] not in dict(FONTS):
            sys.exit("fontgen: no font %s (see --list)" % a.bin[0])
        write_bin(a.bin[0], a.bin[1])
        return
    if not a.out:
        p.error("give --out, --bin or --list")
    with tempfile.TemporaryDirectory() as tmp:
        for name, size in FONTS:
            path = os.path.join(tmp, name + ".font")
            write_bin(name, path)
            with open(path, "rb") as f:
                font = parse(f.read())
            with open(os.path.join(a.out, name + ".cpp"), "w") as f:
                f.write(table_source(name, size, font))


if __name__ == "__main__":
    main()
