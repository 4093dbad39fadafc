#!/usr/bin/env python3
"""Runs the storage test image on QEMU, then judges the card it copied out
with the host's own tools: fsck.fat -n on both partitions, and mtools for
what the image wrote, removed and unpacked there.

The image writes card_after.bin in QEMU's working directory: each sector that
holds data as its number (4 bytes, little-endian) and its 512 bytes. Exit 77
(skipped) as run_on_qemu.py does; the host half alone is skipped, with a
message, without fsck.fat or mtools.

usage: judge_card.py IMAGE.elf
"""
import os
import shutil
import subprocess
import sys
import tempfile

import card_files as c

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
TOOLS_PATH = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"


def tool(name):
    return shutil.which(name, path=TOOLS_PATH)


def rebuild_card(dump):
    card = bytearray(c.CARD_SECTORS * c.SECTOR)
    record = 4 + c.SECTOR
    if len(dump) % record:
        raise ValueError(f"card copy of {len(dump)} bytes is not whole sectors")
    for at in range(0, len(dump), record):
        sector = int.from_bytes(dump[at:at + 4], "little")
        if sector >= c.CARD_SECTORS:
            raise ValueError(f"sector {sector} is past the card's end")
        card[sector * c.SECTOR:(sector + 1) * c.SECTOR] = dump[at + 4:at + record]
    return card


class Judge:
    def __init__(self, work, card):
        self.work = work
        self.failures = []
        self.images = {}
        for name, start, count in [("bkp", c.BACKUP_START, c.BACKUP_SECTORS),
                                   ("ext", c.EXTERNAL_START, c.EXTERNAL_SECTORS)]:
            path = os.path.join(work, name + ".img")
            with open(path, "wb") as f:
                f.write(card[start * c.SECTOR:(start + count) * c.SECTOR])
            self.images[name] = path

    def check(self, ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            self.failures.append(what)

    def fsck(self, name):
        run = subprocess.run([tool("fsck.fat"), "-n", self.images[name]], capture_output=True, text=True)
        output = run.stdout + run.stderr
        # The one warning fsck.fat gives any FAT32 this small, as mkfs.fat made it.
        lines = [line for line in output.splitlines() if line.strip() and "fsck.fat" not in line
                 and "according to fat_length" not in line and "less than the required minimum" not in line
                 and "problems on some systems" not in line and " files, " not in line]
        self.check(run.returncode == 0 and not lines, f"fsck.fat -n finds nothing to mend on /{name}")
        if lines or run.returncode:
            print(output)

    def mtools(self, name, *args):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        return subprocess.run([tool(args[0]), "-i", self.images[name], *args[1:]], capture_output=True, env=env)

    def holds(self, name, path, data):
        run = self.mtools(name, "mtype", "::/" + path)
        self.check(run.returncode == 0 and run.stdout == data, f"mtype /{name}/{path} gives its {len(data)} bytes")

    def absent(self, name, path):
        self.check(self.mtools(name, "mdir", "::/" + path).returncode != 0, f"/{name}/{path} is gone")

    def is_directory(self, name, path):
        # mdir names a directory it lists; for a file it lists the parent.
        run = self.mtools(name, "mdir", "::/" + path)
        self.check(run.returncode == 0 and f"Directory for ::/{path}\n".encode() in run.stdout,
                   f"/{name}/{path} is a directory")


def main():
    image = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.run([sys.executable, os.path.join(HERE, "..", "run_on_qemu.py"), image], cwd=work)
        if run.returncode != 0:
            return run.returncode
        missing = [name for name in ("fsck.fat", "mtype", "mdir") if not tool(name)]
        if missing:
            print(f"card not judged on the host: needs {', '.join(missing)} (dosfstools, mtools; scripts/setup "
                  "installs them)")
            return 0
        with open(os.path.join(work, "card_after.bin"), "rb") as f:
            card = rebuild_card(f.read())
        judge = Judge(work, card)
        judge.fsck("bkp")
        judge.fsck("ext")
        for path, size, seed in c.BACKUP_FILES:
            judge.holds("bkp", path, c.contents(path, size, seed))
        for path, size, seed in c.EXTERNAL_FILES:
            if path in c.REMOVED:
                judge.absent("ext", path)
            else:
                judge.holds("ext", path, c.contents(path, size, seed))
        path, size, seed = c.WRITTEN
        judge.holds("ext", path, c.pattern(seed, size))
        judge.absent("ext", "gone")
        for path, size, seed in c.TAR_ENTRIES:
            where = c.UNPACK_TO + "/" + path
            if size is None:
                judge.is_directory("ext", where)
            else:
                judge.holds("ext", where, c.pattern(seed, size))
        print(f"card judged on the host: {len(judge.failures)} failed")
        return 1 if judge.failures else 0


if __name__ == "__main__":
    sys.exit(main())
