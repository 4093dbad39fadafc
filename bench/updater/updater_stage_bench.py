#!/usr/bin/env python3
"""Device time of each updater stage on a large update, next to what the flash
model and the card model allow. Run by hand (not a test), from a release build:

  cmake --preset host-release && cmake --build --preset host-release --target updater-boot sdimage
  bench/updater/updater_stage_bench.py build/host-release 2048 32

arguments: build folder, firmware size in KiB (one DfuSe element from the flash
base), resource archive size in MiB (files of 256 KiB). Needs dfuse-pack.
"""
import os
import random
import struct
import subprocess
import sys
import tarfile
import tempfile
import zlib

PAGE = 8192
# The flash model's defaults: page erase, one 128-byte burst (64 to a page).
ERASE_NS, BURST_NS = 1_500_000, 8 * 118_000
# The card model's defaults: per block read and written, per command.
READ_BLOCK_NS, WRITE_BLOCK_NS, COMMAND_NS = 20_000, 42_000, 50_000
STAGES = {1: "preparation", 2: "DfuSe check (CRC, headers)", 3: "flash write", 4: "flash compare",
          9: "archive check + file cleanup", 10: "folder cleanup", 11: "unpack", 12: "completed"}


def dfuse_file(folder, firmware):
    raw, dfu = os.path.join(folder, "fw.bin"), os.path.join(folder, "fw.dfu")
    open(raw, "wb").write(firmware)
    subprocess.run(["dfuse-pack", "-b", "0x08000000:" + raw, dfu], check=True, stdout=subprocess.DEVNULL)
    data = bytearray(open(dfu, "rb").read())
    # As stored files of this system have them: image size without the suffix, device 0xFFFF.
    struct.pack_into("<I", data, 6, len(data) - 16)
    struct.pack_into("<H", data, len(data) - 16, 0xFFFF)
    struct.pack_into("<I", data, len(data) - 4, ~zlib.crc32(bytes(data[:-4])) & 0xFFFFFFFF)
    return bytes(data)


def main():
    build, fw_kib, archive_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as folder:
        pkg = os.path.join(folder, "update")
        os.makedirs(pkg)
        stage = rng.randbytes(4096)
        open(os.path.join(pkg, "stage.bin"), "wb").write(stage)
        open(os.path.join(pkg, "fw.dfu"), "wb").write(dfuse_file(folder, rng.randbytes(fw_kib * 1024)))
        with tarfile.open(os.path.join(pkg, "resources.tar"), "w", format=tarfile.USTAR_FORMAT) as tar:
            for i in range(archive_mib * 4):
                path = os.path.join(folder, "r%d.bin" % i)
                open(path, "wb").write(rng.randbytes(256 * 1024))
                tar.add(path, arcname="apps_assets/r%d/r%d.bin" % (i // 16, i))
        open(os.path.join(pkg, "update.json"), "w").write(
            '{"version": 1, "target": 21, "updater_stage": "stage.bin", "updater_stage_crc32": %d, '
            '"updater_dfu": "fw.dfu", "updater_resources": "resources.tar"}' % zlib.crc32(stage))
        pointer = os.path.join(folder, "sys_update.txt")
        open(pointer, "w").write("/ext/update/update.json")
        card, flash = os.path.join(folder, "card.img"), os.path.join(folder, "flash.bin")
        sdimage = os.path.join(build, "tools/sdimage/sdimage")
        subprocess.run([sdimage, "create", card, "%dM" % (512 + 3 * archive_mib)], check=True)
        subprocess.run([sdimage, "cp", "-r", pkg, card + ":2/"], check=True)
        subprocess.run([sdimage, "cp", pointer, card + ":2/.sys_update.txt"], check=True)
        out = subprocess.run([os.path.join(build, "tests/support/updater_boot/updater-boot"), "--card", card,
                              "--flash", flash], capture_output=True, text=True)
    times = {int(w[1]): int(w[2]) for w in (l.split() for l in out.stdout.splitlines()) if w[:1] == ["stage-time"]}
    end = [l for l in out.stdout.splitlines() if l.startswith("end ")]
    reports = [l.split() for l in out.stdout.splitlines() if l.startswith("report ")]
    unpack = [int(w[3]) for w in reports if w[2] == "11"]
    # Until the preparation knows the groups the total is 0 and the overall reads 1.
    overall = [int(w[4]) for w in reports if w[2] != "1"]
    print("run: %s, exit status %d" % (end[0] if end else "?", out.returncode))
    pages = (fw_kib * 1024 + PAGE - 1) // PAGE
    flash_limit = pages * (ERASE_NS + (PAGE // 128) * BURST_NS)
    blocks = archive_mib * 2048
    card_limit = blocks * (READ_BLOCK_NS + WRITE_BLOCK_NS)
    for stage, ns in sorted(times.items()):
        print("%-30s %10.3f s" % (STAGES.get(stage, "stage %d" % stage), ns / 1e9))
    print("unpack percentages %d..%d over %d reports; overall after the preparation %s, ending at %d" %
          (min(unpack), max(unpack), len(unpack), "monotonic" if overall == sorted(overall) else "NOT monotonic",
           overall[-1]))
    stack = [l.split()[1] for l in out.stdout.splitlines() if l.startswith("worker-stack-left-words")]
    print("worker stack headroom (host estimate): %s words of 1280" % (stack[0] if stack else "?"))
    print("flash model for %d pages (erase + 64 bursts each): %.3f s" % (pages, flash_limit / 1e9))
    print("card model for %d MiB read once and written once (data blocks only): %.3f s" %
          (archive_mib, card_limit / 1e9))


if __name__ == "__main__":
    main()
