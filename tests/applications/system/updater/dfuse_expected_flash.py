#!/usr/bin/env python3
"""What the internal flash must hold after a DfuSe file is installed, worked
out from the file alone: every 8 KiB page an element touches is erased, then
the element's bytes are written from its address; elements wholly outside the
flash are left out; everything else keeps what the flash held before.

usage: dfuse_expected_flash.py FILE.dfu FLASH_BEFORE FLASH_EXPECTED
"""
import struct
import sys

BASE = 0x08000000
PAGE = 8192


def elements(dfu):
    signature, version, image_size, targets = struct.unpack_from("<5sBIB", dfu, 0)
    assert signature == b"DfuSe" and version == 1, "not a DfuSe file"
    offset = 11
    for _ in range(targets):
        assert dfu[offset:offset + 6] == b"Target", "target prefix missing"
        (count,) = struct.unpack_from("<I", dfu, offset + 270)
        offset += 274
        for _ in range(count):
            address, size = struct.unpack_from("<II", dfu, offset)
            offset += 8
            yield address, dfu[offset:offset + size]
            offset += size


def expected_flash(dfu, before):
    flash = bytearray(before)
    end = BASE + len(flash)
    for address, data in elements(dfu):
        if address + len(data) <= BASE or address >= end:
            continue
        assert BASE <= address and address + len(data) <= end, "element overlaps the flash boundary"
        start = address - BASE
        first_page = start // PAGE
        last_page = (start + len(data) - 1) // PAGE
        flash[first_page * PAGE:(last_page + 1) * PAGE] = b"\xff" * ((last_page - first_page + 1) * PAGE)
        flash[start:start + len(data)] = data
    return bytes(flash)


def main():
    dfu = open(sys.argv[1], "rb").read()
    before = open(sys.argv[2], "rb").read()
    open(sys.argv[3], "wb").write(expected_flash(dfu, before))


if __name__ == "__main__":
    main()
