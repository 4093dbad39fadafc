#!/usr/bin/env python3
"""Makes the QEMU storage test's card at build time: an MBR with the backup
partition (FAT12, made by mkfs.fat and filled by mtools) and the external one,
and a header that tells the image what is there. The "fat32" card's external
partition is made by mkfs.fat and holds the files and a tar archive of
Python's tarfile, put there by mtools; the "exfat" card's is a fresh volume
of mkfs.exfat, and the header links the archive for the image to write.

The card is far bigger than the board's RAM and mostly zero: the header holds
its runs of sectors that are not zero.

usage: make_card.py HEADER.h [fat32|exfat]
"""
import io
import os
import struct
import subprocess
import sys
import tarfile
import tempfile

import card_files as c


def run(*command):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)


def tar_bytes():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for path, size, seed in c.TAR_ENTRIES:
            info = tarfile.TarInfo(path)
            info.mtime = 1700000000
            if size is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.size = size
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(c.pattern(seed, size)))
    return out.getvalue()


def make_partition(work, name, sectors, label, files, fat_options):
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(sectors * c.SECTOR)
    run("mkfs.fat", *fat_options, "-n", label, "-i", "12345678", image)
    made = set()
    for path, data in files:
        parent = os.path.dirname(path)
        if parent and parent not in made:
            run("mmd", "-i", image, "::/" + parent)
            made.add(parent)
        local = os.path.join(work, "file")
        with open(local, "wb") as f:
            f.write(data)
        run("mcopy", "-i", image, local, "::/" + path)
    with open(image, "rb") as f:
        return f.read()


def make_exfat(work, sectors, cluster_sectors, label):
    image = os.path.join(work, "ext.img")
    with open(image, "wb") as f:
        f.truncate(sectors * c.SECTOR)
    run("mkfs.exfat", "-c", str(cluster_sectors * c.SECTOR), "-L", label, image)
    with open(image, "rb") as f:
        return f.read()


def mbr(kind):
    sector = bytearray(c.SECTOR)
    partitions = [(c.BACKUP_START, c.BACKUP_SECTORS, 0x01),
                  (c.EXTERNAL_START, c.external_sectors(kind), 0x07 if kind == "exfat" else 0x0C)]
    for i, (start, count, type_id) in enumerate(partitions):
        # FAT12, then exFAT or FAT32 with LBA; the CHS fields say "use the LBA".
        entry = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", type_id, b"\xfe\xff\xff", start, count)
        sector[446 + 16 * i:446 + 16 * (i + 1)] = entry
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def c_bytes(name, data):
    lines = [f"alignas(4) constexpr uint8_t {name}[] = {{"]
    lines += ["    " + ", ".join(str(b) for b in data[i:i + 32]) + "," for i in range(0, len(data), 32)]
    return lines + ["};"]


def sector_runs(card):
    """(first sector, count) of each run of sectors that are not all zero."""
    runs = []
    for n in range(len(card) // c.SECTOR):
        if not any(card[n * c.SECTOR:(n + 1) * c.SECTOR]):
            continue
        if runs and runs[-1][0] + runs[-1][1] == n:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    return runs


def header(kind, tar, card):
    lines = ["// Made by make_card.py: what the card linked into the storage test holds.", "#pragma once",
             "#include <stddef.h>", "#include <stdint.h>", "",
             "struct CardFile {", "    const char* path;", "    int32_t size;  // -1: a directory",
             "    uint8_t seed;", "};", ""]
    def table(name, rows):
        lines.append(f"constexpr CardFile {name}[] = {{")
        for path, size, seed in rows:
            lines.append(f"    {{{c_string(path)}, {-1 if size is None else size}, {seed}}},")
        lines.append("};")
    table("kBackupFiles", c.BACKUP_FILES)
    table("kExternalFiles", c.EXTERNAL_FILES)
    table("kTarEntries", c.TAR_ENTRIES)
    table("kWritten", [c.WRITTEN])
    lines += [f"constexpr const char* kRemoved[] = {{{', '.join(c_string(p) for p in c.REMOVED)}}};",
              f"constexpr const char kHello[] = {c_string(c.HELLO.decode())};",
              f"constexpr const char kExternalLabel[] = {c_string(c.EXTERNAL_LABEL)};",
              f"constexpr const char kTarName[] = {c_string(c.TAR_NAME)};",
              f"constexpr const char kUnpackTo[] = {c_string(c.UNPACK_TO)};",
              f"constexpr uint32_t kTarSize = {len(tar)};",
              f"constexpr bool kExfatCard = {'true' if kind == 'exfat' else 'false'};",
              f"constexpr uint32_t kExternalClusterSectors = {c.cluster_sectors(kind)};",
              f"constexpr uint32_t kCardSectors = {c.card_sectors(kind)};", ""]
    # The archive for the image to put on a card no host tool could fill.
    lines += c_bytes("kTarData", tar if kind == "exfat" else b"\0")
    lines += ["", "struct CardRun {", "    uint32_t first_sector;", "    uint32_t sectors;", "};"]
    runs = sector_runs(card)
    lines.append("constexpr CardRun kCardRuns[] = {")
    lines += [f"    {{{first}, {count}}}," for first, count in runs]
    lines += ["};", "// The runs' sectors, one after the other."]
    lines += c_bytes("kCardRunData", b"".join(card[first * c.SECTOR:(first + count) * c.SECTOR] for first, count in runs))
    lines.append("")
    return "\n".join(lines)


def main():
    header_path = sys.argv[1]
    kind = sys.argv[2] if len(sys.argv) > 2 else "fat32"
    if kind not in c.KINDS:
        sys.exit(f"make_card.py: no card kind {kind!r}")
    tar = tar_bytes()
    with tempfile.TemporaryDirectory() as work:
        backup = make_partition(work, "bkp.img", c.BACKUP_SECTORS, "QEMU BKP",
                                [(p, c.contents(p, s, seed)) for p, s, seed in c.BACKUP_FILES], [])
        if kind == "exfat":
            external = make_exfat(work, c.EXFAT_EXTERNAL_SECTORS, c.EXFAT_CLUSTER_SECTORS, c.EXTERNAL_LABEL)
        else:
            external = make_partition(work, "ext.img", c.EXTERNAL_SECTORS, c.EXTERNAL_LABEL,
                                      [(p, c.contents(p, s, seed)) for p, s, seed in c.EXTERNAL_FILES] +
                                      [(c.TAR_NAME, tar)], ["-F", "32", "-s", "1"])
    card = bytearray(c.card_sectors(kind) * c.SECTOR)
    card[0:c.SECTOR] = mbr(kind)
    card[c.BACKUP_START * c.SECTOR:c.EXTERNAL_START * c.SECTOR] = backup
    card[c.EXTERNAL_START * c.SECTOR:] = external
    with open(header_path, "w") as f:
        f.write(header(kind, tar, card))


if __name__ == "__main__":
    main()
