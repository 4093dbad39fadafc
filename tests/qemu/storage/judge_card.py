#!/usr/bin/env python3
"""Runs the storage test image on QEMU, then judges the card it copied out
with the host's own tools: fsck.fat -n on the backup partition, and on the
external one fsck.fat -n (FAT32) or fsck.exfat -n (exFAT); then mtools, or
for exFAT a read-only exfat-fuse mount of a loop device, for what the image
wrote, removed and unpacked there.

The image writes card_after.bin in QEMU's working directory: each sector that
holds data as its number (4 bytes, little-endian) and its 512 bytes. Exit 77
(skipped) as run_on_qemu.py does; the host half alone is skipped, with a
message, without the tools, and the exFAT contents where the loop device or
the FUSE mount cannot be had (they need root).

usage: judge_card.py IMAGE.elf [fat32|exfat]
"""
import contextlib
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


def rebuild_card(dump, sectors):
    card = bytearray(sectors * c.SECTOR)
    record = 4 + c.SECTOR
    if len(dump) % record:
        raise ValueError(f"card copy of {len(dump)} bytes is not whole sectors")
    for at in range(0, len(dump), record):
        sector = int.from_bytes(dump[at:at + 4], "little")
        if sector >= sectors:
            raise ValueError(f"sector {sector} is past the card's end")
        card[sector * c.SECTOR:(sector + 1) * c.SECTOR] = dump[at + 4:at + record]
    return card


class Mtools:
    """A FAT partition's image, read by mtools."""

    def __init__(self, image):
        self.image = image

    def run(self, *args):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        return subprocess.run([tool(args[0]), "-i", self.image, *args[1:]], capture_output=True, env=env)

    def read(self, path):
        run = self.run("mtype", "::/" + path)
        return run.stdout if run.returncode == 0 else None

    def exists(self, path):
        return self.run("mdir", "::/" + path).returncode == 0

    def is_directory(self, path):
        # mdir names a directory it lists; for a file it lists the parent.
        run = self.run("mdir", "::/" + path)
        return run.returncode == 0 and f"Directory for ::/{path}\n".encode() in run.stdout


class Mounted:
    """A partition mounted at a directory of the host."""

    def __init__(self, root):
        self.root = root

    def read(self, path):
        try:
            with open(os.path.join(self.root, path), "rb") as f:
                return f.read()
        except OSError:
            return None

    def exists(self, path):
        return os.path.lexists(os.path.join(self.root, path))

    def is_directory(self, path):
        return os.path.isdir(os.path.join(self.root, path))


@contextlib.contextmanager
def exfat_mount(work, image):
    """The exFAT image mounted read-only by exfat-fuse through a loop device
    (exfat-fuse takes block devices only); None, with the reason printed,
    where that cannot be had."""
    missing = [name for name in ("losetup", "mount.exfat-fuse", "fusermount") if not tool(name)]
    if missing:
        print(f"exFAT contents not read on the host: needs {', '.join(missing)} (util-linux, exfat-fuse)")
        yield None
        return
    loop = subprocess.run([tool("losetup"), "-f", "--show", "-r", image], capture_output=True, text=True)
    if loop.returncode:
        print(f"exFAT contents not read on the host: no loop device ({loop.stderr.strip()}; needs root)")
        yield None
        return
    device = loop.stdout.strip()
    where = os.path.join(work, "ext_mounted")
    os.mkdir(where)
    try:
        mount = subprocess.run([tool("mount.exfat-fuse"), "-o", "ro", device, where], capture_output=True,
                               text=True, timeout=30)
        if mount.returncode:
            print(f"exFAT contents not read on the host: exfat-fuse did not mount ({mount.stderr.strip()})")
            yield None
            return
        try:
            yield Mounted(where)
        finally:
            subprocess.run([tool("fusermount"), "-u", where], timeout=30)
    finally:
        subprocess.run([tool("losetup"), "-d", device])


class Judge:
    def __init__(self, work, card, kind):
        self.failures = []
        self.images = {}
        for name, start, count in [("bkp", c.BACKUP_START, c.BACKUP_SECTORS),
                                   ("ext", c.EXTERNAL_START, c.external_sectors(kind))]:
            path = os.path.join(work, name + ".img")
            with open(path, "wb") as f:
                f.write(card[start * c.SECTOR:(start + count) * c.SECTOR])
            self.images[name] = path

    def check(self, ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            self.failures.append(what)

    def fsck_fat(self, name):
        run = subprocess.run([tool("fsck.fat"), "-n", self.images[name]], capture_output=True, text=True)
        output = run.stdout + run.stderr
        # The one warning fsck.fat gives any FAT32 this small, as mkfs.fat made it.
        lines = [line for line in output.splitlines() if line.strip() and "fsck.fat" not in line
                 and "according to fat_length" not in line and "less than the required minimum" not in line
                 and "problems on some systems" not in line and " files, " not in line]
        self.check(run.returncode == 0 and not lines, f"fsck.fat -n finds nothing to mend on /{name}")
        if lines or run.returncode:
            print(output)

    def fsck_exfat(self, name):
        run = subprocess.run([tool("fsck.exfat"), "-n", self.images[name]], capture_output=True, text=True)
        output = run.stdout + run.stderr
        # A clean volume gives "<image>: clean. directories N, files M" and nothing else.
        lines = [line for line in output.splitlines() if line.strip() and "exfatprogs version" not in line
                 and ": clean. directories" not in line]
        self.check(run.returncode == 0 and ": clean." in output and not lines,
                   f"fsck.exfat -n finds /{name} clean")
        if lines or run.returncode:
            print(output)

    def holds(self, reader, where, path, data):
        self.check(reader.read(path) == data, f"{where}/{path} holds its {len(data)} bytes")

    def absent(self, reader, where, path):
        self.check(not reader.exists(path), f"{where}/{path} is gone")

    def is_directory(self, reader, where, path):
        self.check(reader.is_directory(path), f"{where}/{path} is a directory")

    def external_contents(self, reader):
        for path, size, seed in c.EXTERNAL_FILES:
            if path in c.REMOVED:
                self.absent(reader, "/ext", path)
            else:
                self.holds(reader, "/ext", path, c.contents(path, size, seed))
        path, size, seed = c.WRITTEN
        self.holds(reader, "/ext", path, c.pattern(seed, size))
        self.absent(reader, "/ext", "gone")
        for path, size, seed in c.TAR_ENTRIES:
            where = c.UNPACK_TO + "/" + path
            if size is None:
                self.is_directory(reader, "/ext", where)
            else:
                self.holds(reader, "/ext", where, c.pattern(seed, size))


def main():
    image = sys.argv[1]
    kind = sys.argv[2] if len(sys.argv) > 2 else "fat32"
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.run([sys.executable, os.path.join(HERE, "..", "run_on_qemu.py"), image], cwd=work)
        if run.returncode != 0:
            return run.returncode
        needed = ["fsck.fat", "mtype", "mdir"] + (["fsck.exfat"] if kind == "exfat" else [])
        missing = [name for name in needed if not tool(name)]
        if missing:
            print(f"card not judged on the host: needs {', '.join(missing)} (dosfstools, mtools, exfatprogs; "
                  "scripts/setup installs them)")
            return 0
        with open(os.path.join(work, "card_after.bin"), "rb") as f:
            card = rebuild_card(f.read(), c.card_sectors(kind))
        judge = Judge(work, card, kind)
        judge.fsck_fat("bkp")
        backup = Mtools(judge.images["bkp"])
        for path, size, seed in c.BACKUP_FILES:
            judge.holds(backup, "/bkp", path, c.contents(path, size, seed))
        if kind == "exfat":
            judge.fsck_exfat("ext")
            with exfat_mount(work, judge.images["ext"]) as mounted:
                if mounted:
                    judge.external_contents(mounted)
        else:
            judge.fsck_fat("ext")
            judge.external_contents(Mtools(judge.images["ext"]))
        print(f"card judged on the host: {len(judge.failures)} failed")
        return 1 if judge.failures else 0


if __name__ == "__main__":
    sys.exit(main())
