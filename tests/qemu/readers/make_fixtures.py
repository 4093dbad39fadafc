#!/usr/bin/env python3
"""Writes the readers' fixtures as a C++ header, made by Python's own gzip and
zlib: two gzip members in a row holding one text, the same with a damaged
trailer, and the text's CRC-32 as zlib computes it.

usage: make_fixtures.py OUT.h
"""
import gzip
import sys
import zlib

TEXT = b"".join(b"line %04d of the resource archive, repeated so it compresses\n" % i for i in range(300))


def array(name, data):
    body = ",".join(str(b) for b in data)
    return f"constexpr uint8_t {name}[] = {{{body}}};\n"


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
        out.write(f"constexpr uint32_t kGzipTextCrc32 = 0x{zlib.crc32(TEXT):08X}u;\n")


if __name__ == "__main__":
    main()
