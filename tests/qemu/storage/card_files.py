"""What the QEMU storage test's card holds and what it leaves there, shared by
the script that makes the card and the one that judges it after the run.

File contents are a pattern of a seed, so the image can check what it reads
without a copy of the file linked beside the card.
"""

SECTOR = 512
BACKUP_START = 2048            # 1 MiB in, where a partitioner puts the first one
BACKUP_SECTORS = 2 * 2048      # 2 MiB: mkfs.fat makes it FAT12
EXTERNAL_START = BACKUP_START + BACKUP_SECTORS
# 33 MiB, FAT32 of one-sector clusters: mtools takes a FAT32 only with the
# type's 65525 clusters at least. The card is far bigger than the QEMU
# board's RAM, so the image links only its sectors that are not zero.
EXTERNAL_SECTORS = 33 * 2048
EXTERNAL_LABEL = "QEMU EXT"
# The exFAT card: the same backup partition and an 8 MiB external one that
# mkfs.exfat makes with 4 KiB clusters (the root directory then has room
# for every entry set the test makes without growing). Nothing on the build machine
# writes exFAT without root (a loop device and a FUSE mount), so the image
# puts the external files and the archive there itself.
EXFAT_EXTERNAL_SECTORS = 8 * 2048
EXFAT_CLUSTER_SECTORS = 8
KINDS = ("fat32", "exfat")


def external_sectors(kind):
    return EXFAT_EXTERNAL_SECTORS if kind == "exfat" else EXTERNAL_SECTORS


def cluster_sectors(kind):
    return EXFAT_CLUSTER_SECTORS if kind == "exfat" else 1


def card_sectors(kind):
    return EXTERNAL_START + external_sectors(kind)

# (path on the partition, size, seed): put there by mcopy.
BACKUP_FILES = [("keep.bin", 1500, 3)]
EXTERNAL_FILES = [
    ("hello.txt", 17, 0),              # "hello from mcopy\n"
    ("data/pattern.bin", 40000, 7),    # many clusters, odd end
    ("data/empty.bin", 0, 0),
    ("A long file name.txt", 600, 11),
]
HELLO = b"hello from mcopy\n"
# The archive the image unpacks with the tar reader: (path, size, seed);
# a size of None is a directory.
TAR_ENTRIES = [
    ("tree", None, 0),
    ("tree/sub", None, 0),
    ("tree/one.bin", 700, 21),
    ("tree/sub/two.bin", 5000, 22),
    ("tree/sub/Mixed Case Name.txt", 33, 23),
]
TAR_NAME = "tree.tar"
UNPACK_TO = "unpacked"
# What the image writes, and what it removes.
WRITTEN = ("written.bin", 9000, 31)
REMOVED = ["hello.txt", "data/empty.bin"]


def pattern(seed, size):
    return bytes((seed * 131 + i * 7 + (i >> 8)) & 0xFF for i in range(size))


def contents(path, size, seed):
    return HELLO if path == "hello.txt" else pattern(seed, size)
