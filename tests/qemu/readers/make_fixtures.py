#!/usr/bin/env python3
"""Writes the readers' fixtures as a C++ header, made by Python's own gzip and
zlib: two gzip members in a row holding one text, the same with a damaged
trailer, and the text's CRC-32 as zlib computes it; the text in heatshrink
streams of two window and lookahead sizes (a small greedy encoder here); a
DfuSe file of two targets; a resource manifest; and one tree of directories
and files packed by Python's tarfile, plain, gzip- and heatshrink-compressed.

usage: make_fixtures.py OUT.h
"""
import gzip
import io
import struct
import sys
import tarfile
import zlib

TEXT = b"".join(b"line %04d of the resource archive, repeated so it compresses\n" % i for i in range(300))


def array(name, data):
    body = ",".join(str(b) for b in data)
    return f"constexpr uint8_t {name}[] = {{{body}}};\n"


def heatshrink(data, window_sz2, lookahead_sz2):
    """Tag 1 + 8-bit literal, or tag 0 + (distance - 1) in window bits +
    (length - 1) in lookahead bits, MSB first, the last byte padded with zeros."""
    bits = []

    def put(value, width):
        bits.extend((value >> i) & 1 for i in range(width - 1, -1, -1))

    window, longest = 1 << window_sz2, 1 << lookahead_sz2
    worth = (1 + window_sz2 + lookahead_sz2) // 9 + 1   # shorter matches cost more than literals
    i = 0
    while i < len(data):
        best_len, best_dist = 0, 0
        for start in range(max(0, i - window), i):
            if data[start] != data[i]:
                continue
            n = 0
            while n < longest and i + n < len(data) and data[start + n] == data[i + n]:
                n += 1
            if n > best_len:
                best_len, best_dist = n, i - start
        if best_len > worth:
            put(0, 1)
            put(best_dist - 1, window_sz2)
            put(best_len - 1, lookahead_sz2)
            i += best_len
        else:
            put(1, 1)
            put(data[i], 8)
            i += 1
    bits.extend([0] * (-len(bits) % 8))
    return bytes(int("".join(map(str, bits[k:k + 8])), 2) for k in range(0, len(bits), 8))


def dfuse(targets, vendor=0x0483, product=0xDF11, device=0xFFFF):
    """targets: a list of element lists [(address, bytes)], one per alternate
    setting. DFUImageSize counts the file without its 16-byte suffix; the
    suffix's CRC is the DFU one (zlib's CRC-32 without its final inversion)."""
    body = b""
    for alternate, elements in enumerate(targets):
        images = b"".join(struct.pack("<II", address, len(data)) + data for address, data in elements)
        body += struct.pack("<6sBI255sII", b"Target", alternate, 1, b"ST...", len(images), len(elements)) + images
    prefix_size = 11
    body = struct.pack("<5sBIB", b"DfuSe", 1, prefix_size + len(body), len(targets)) + body
    body += struct.pack("<HHHH3sB", device, product, vendor, 0x011A, b"UFD", 16)
    return body + struct.pack("<I", ~zlib.crc32(body) & 0xFFFFFFFF)


def page_pattern(size, seed):
    return bytes((seed + i // 8192 * 7 + i * 13) & 0xFF for i in range(size))


TREE = [("dir", None), ("dir/sub", None), ("dir/sub/a.txt", TEXT[:700]), ("dir/b.bin", bytes(range(256)) * 3),
        ("top.txt", b"top\n")]


def tar_of_tree():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in TREE:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def tree_header():
    """The tree as the test compares it: a table of names, sizes and offsets
    into one blob of contents."""
    lines, blob = [], b""
    for name, data in TREE:
        if data is None:
            lines.append(f'{{"{name}", true, 0, 0}},')
        else:
            lines.append(f'{{"{name}", false, {len(blob)}, {len(data)}}},')
            blob += data
    return ("struct TreeEntry {\n    const char* name;\n    bool directory;\n    uint32_t offset, size;\n};\n"
            "constexpr TreeEntry kTree[] = {\n" + "\n".join(lines) + "\n};\n" + array("kTreeContents", blob))


MANIFEST = (b"V:1\nT:1700000000\nD:dolphin\n"
            b"F:00112233445566778899aabbccddeeff:4096:dolphin/idle.bm\n"
            b"X:unknown type skipped\n\r\n"
            b"F:ffeeddccbbaa99887766554433221100:4294967295:dolphin/big.bin")


def main():
    half = len(TEXT) // 2
    two_members = gzip.compress(TEXT[:half], mtime=0) + gzip.compress(TEXT[half:], mtime=0)
    damaged = bytearray(two_members)
    damaged[-5] ^= 0x01   # the last member's CRC-32
    with open(sys.argv[1], "w") as out:
        out.write("// Made by make_fixtures.py at build time: do not edit.\n#pragma once\n#include <stdint.h>\n")
        out.write(array("kGzipText", TEXT))
        out.write(array("kGzipTwoMembers", two_members))
        out.write(array("kGzipDamagedTrailer", bytes(damaged)))
        out.write(array("kHeatshrinkW8L4", heatshrink(TEXT[:2000], 8, 4)))
        out.write(array("kHeatshrinkW10L5", heatshrink(TEXT[:2000], 10, 5)))
        pages = [(0x08000000, page_pattern(3 * 8192, 1)), (0x08010000, page_pattern(100, 2))]
        out.write(array("kDfuse", dfuse([pages, [(0x08020000, page_pattern(8192, 3))]])))
        out.write(array("kDfuseOtherProduct", dfuse([pages], product=0xDF12)))
        out.write(array("kResourceManifest", MANIFEST))
        tar = tar_of_tree()
        out.write(array("kTreeTar", tar))
        out.write(array("kTreeTarGzip", gzip.compress(tar, mtime=0)))
        out.write(array("kTreeTarHeatshrink", b"HSDS" + bytes([1, 8, 4]) + heatshrink(tar, 8, 4)))
        out.write(tree_header())
        out.write(f"constexpr uint32_t kGzipTextCrc32 = 0x{zlib.crc32(TEXT):08X}u;\n")


if __name__ == "__main__":
    main()
