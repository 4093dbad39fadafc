// Volume registration, mounting (MBR partition, FAT boot sector, exFAT boot
// sector), the one-sector window every metadata access goes through, and the
// allocation tables (FAT and the exFAT bitmap).
#include "ff_internal.h"

namespace ffi {
namespace {

// One slot for each drive number. The areas belong to the callers of f_mount, and only the
// pointers are kept here.
FATFS* g_volumes[FF_VOLUMES];
// Copied into fs->id after each successful mount. validate compares it with the id in an open
// object, so an object opened before a remount is refused.
WORD g_mount_generation;
// Stands in winsect while the window matches no sector, which makes the next move_window read from
// the disk.
constexpr LBA_t kNoSector = 0xFFFFFFFF;

// BootOther is a sector with the 0xAA55 signature but no recognised volume, which mount_volume
// goes on to read as a partition table. BootNone lacks even the signature.
enum BootKind { BootFat, BootExfat, BootOther, BootNone, BootDiskError };

// The zero test is needed because 0 & (0 - 1) is also 0.
bool power_of_two(UINT v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads the sector straight into the window and drops any pending write, since the volume bounds
// that move_window checks are not settled yet. The sector stays in fs->win, where mount_volume and
// the two mount functions read it.
BootKind check_boot(FATFS* fs, LBA_t sect) {
    fs->wflag = 0;
    fs->winsect = kNoSector;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) return BootDiskError;
    fs->winsect = sect;
    const BYTE* w = fs->win;
    if (ld16(w + 510) != 0xAA55) return BootNone;
    if (memcmp(w + 3, "EXFAT   ", 8) == 0) return BootExfat;
    bool jump = w[0] == 0xEB || w[0] == 0xE9 || w[0] == 0xE8;
    // The cluster size must be a nonzero power of two, and one of the two FAT size fields must be
    // set; mount_fat divides by the first and counts on the second.
    if (jump && ld16(w + 11) == kSector && power_of_two(w[13]) && ld16(w + 14) != 0 && (w[16] == 1 || w[16] == 2) &&
        (ld16(w + 22) != 0 || ld32(w + 36) != 0))
        return BootFat;
    return BootOther;
}

// Returns the drive number and moves the path past an "N:" prefix. Without a prefix the drive is
// 0, and a colon elsewhere in the first component gives -1. The result can be as high as 9, so
// callers check it against FF_VOLUMES.
int drive_index(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        *path = p + 2;
        return p[0] - '0';
    }
    for (const TCHAR* q = p; *q && *q != '/' && *q != '\\'; q++)
        if (*q == ':') return -1;  // some other drive name
    return 0;
}

// Expects the boot sector in fs->win and works out the layout in order: reserved sectors, FATs,
// fixed root directory, data. A volume of 2880 sectors with 1 reserved, 2 FATs of 9 and 224 root
// entries has sysect 1 + 18 + 14 = 33, which leaves 2847 clusters of one sector.
FRESULT mount_fat(FATFS* fs, LBA_t bsect, LBA_t psize) {
    const BYTE* w = fs->win;
    // Both sizes have a 16-bit field and a 32-bit one; the wide field counts only when the narrow
    // one is 0.
    DWORD tsect = ld16(w + 19) ? ld16(w + 19) : ld32(w + 32);
    DWORD fsize = ld16(w + 22) ? ld16(w + 22) : ld32(w + 36);
    DWORD nrsv = ld16(w + 14);
    fs->csize = w[13];
    fs->n_fats = w[16];
    fs->n_rootdir = ld16(w + 17);
    // FAT32 is told by its empty 16-bit FAT size, not by the cluster count. The count only
    // separates FAT12 from FAT16.
    bool fat32_layout = ld16(w + 22) == 0;
    if (fs->n_rootdir % (kSector / 32) != 0) return FR_NO_FILESYSTEM;
    DWORD rootsect = (DWORD)fs->n_rootdir * 32 / kSector;
    // Summed in 64 bits, so that large values from the boot sector cannot wrap and pass the
    // comparison below.
    QWORD sysect = (QWORD)nrsv + (QWORD)fsize * fs->n_fats + rootsect;
    if (tsect == 0 || tsect > psize || sysect >= tsect) return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tsect - sysect) / fs->csize);
    if (nclst == 0) return FR_NO_FILESYSTEM;
    BYTE type;
    if (fat32_layout) {
        if (fs->n_rootdir != 0 || ld16(w + 42) != 0) return FR_NO_FILESYSTEM;
        type = FS_FAT32;
    } else {
        if (fs->n_rootdir == 0) return FR_NO_FILESYSTEM;
        type = nclst <= 4084 ? FS_FAT12 : FS_FAT16;
    }
    // With this limit n_fatent is at most 0x0FFFFFF7, so neither the bad-cluster mark 0x0FFFFFF7
    // nor an end mark can be taken for a link.
    if (type == FS_FAT32 && nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    // Cluster numbers start at 2, so valid ones run from 2 to n_fatent - 1 and the table needs
    // n_fatent entries.
    fs->n_fatent = nclst + 2;
    // Bytes the table takes, with FAT12 at one and a half per entry, rounded up: 2849 entries need
    // 4274 bytes, which fit in 9 sectors. A shorter FAT would let entry lookups run on into the
    // sectors behind it.
    QWORD need = type == FS_FAT12 ? ((QWORD)fs->n_fatent * 3 + 1) / 2
                 : type == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : (QWORD)fs->n_fatent * 4;
    if (need > (QWORD)fsize * kSector) return FR_NO_FILESYSTEM;
    fs->fsize = fsize;
    fs->volbase = bsect;
    fs->volsize = tsect;
    fs->fatbase = bsect + nrsv;
    fs->database = (LBA_t)(bsect + sysect);
    // dirbase is a cluster number on FAT32 but a sector number on FAT12 and FAT16, where the root
    // directory has a fixed place after the last FAT.
    if (type == FS_FAT32) {
        fs->dirbase = ld32(w + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
    } else {
        fs->dirbase = fs->fatbase + fsize * fs->n_fats;
    }
    fs->free_clst = 0xFFFFFFFF;
    fs->free_exact = 0;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0;
    // Must be fetched before move_window below replaces the boot sector in the window.
    WORD fsinfo = ld16(w + 48);
    fs->fs_type = type;  // from here the window may check sectors against the volume
    // A failed read of this sector does not fail the mount; the free count and the search start
    // just stay unknown.
    if (type == FS_FAT32 && fsinfo != 0 && fsinfo < nrsv && move_window(fs, bsect + fsinfo) == FR_OK) {
        const BYTE* f = fs->win;
        if (ld32(f) == 0x41615252 && ld32(f + 484) == 0x61417272 && ld32(f + 508) == 0xAA550000) {
            DWORD fre = ld32(f + 488), nxt = ld32(f + 492);
            // Only a hint: other systems leave it stale. A 0 would refuse every
            // write before a scan, so it counts as unknown.
            if (fre != 0 && fre <= nclst) fs->free_clst = fre;
            if (nxt >= 2 && nxt < fs->n_fatent) fs->last_clst = nxt;
        }
    }
    return FR_OK;
}

// The bitmap and up-case entries live in the root directory. The bitmap is
// needed; the up-case table only hashes names our own folding does not cover.
FRESULT find_exfat_bitmap(FATFS* fs) {
    // The null path component stands for the root directory here, so dirbase, database and the
    // cluster limits must already be set, as mount_exfat does.
    DIR d{};
    open_object_dir(&d, fs, nullptr);
    FRESULT res = dir_sdi(&d, 0);
    fs->upcase_sect = 0;
    fs->upcase_bytes = 0;
    bool have_bitmap = false;
    // Stops early once both entries are found, otherwise at the end mark or when dir_next returns
    // FR_NO_FILE.
    while (res == FR_OK && !(have_bitmap && fs->upcase_sect)) {
        res = move_window(fs, d.sect);
        if (res != FR_OK) return res;
        const BYTE* e = dir_entry(&d);
        if (e[0] == 0x00) break;
        // Bit 0 of the flags being clear selects the first bitmap.
        if (e[0] == 0x81 && (e[1] & 1) == 0) {
            DWORD clst = ld32(e + 20);
            QWORD len = ld64(e + 24);
            // One bit for each cluster, rounded up to whole bytes: 1001 clusters need 126 bytes.
            QWORD want = (fs->n_fatent - 2 + 7) / 8;
            LBA_t sect = clust2sect(fs, clst);
            if (sect == 0 || len < want || len > 0xFFFFFFFF) return FR_NO_FILESYSTEM;
            // The bitmap is addressed as one run of sectors from bitbase, so the whole run has to
            // lie inside the volume.
            if (!in_volume(fs, sect, (UINT)((want + kSector - 1) / kSector))) return FR_NO_FILESYSTEM;
            fs->bitbase = sect;
            fs->bitsize = (DWORD)want;
            have_bitmap = true;
        }
        if (e[0] == 0x82) {
            LBA_t sect = clust2sect(fs, ld32(e + 20));
            QWORD len = ld64(e + 24);
            // Formatters lay the table out in one run; one that is not is ignored.
            if (sect && len >= 2 && len <= 0x20000 && in_volume(fs, sect, (UINT)((len + kSector - 1) / kSector))) {
                fs->upcase_sect = sect;
                fs->upcase_bytes = (DWORD)len;
            }
        }
        res = dir_next(&d, false);
    }
    // Running out of entries is a normal end once the bitmap is known; a disk error still fails
    // the mount.
    if (have_bitmap && (res == FR_OK || res == FR_NO_FILE)) return FR_OK;
    return res == FR_OK || res == FR_NO_FILE ? FR_NO_FILESYSTEM : res;
}

FRESULT mount_exfat(FATFS* fs, LBA_t bsect, LBA_t psize) {
    const BYTE* w = fs->win;
    // These bytes are where a FAT volume keeps its layout fields, and exFAT requires them to be 0.
    for (UINT i = 11; i < 64; i++)
        if (w[i] != 0) return FR_NO_FILESYSTEM;
    // Accepts only 512-byte sectors (2 to the power 9), a single FAT and major revision 1.
    if (w[108] != 9 || w[110] != 1 || ld16(w + 104) >> 8 != 1) return FR_NO_FILESYSTEM;
    ExfatGeometry g{ld64(w + 72), ld32(w + 80), ld32(w + 84), ld32(w + 88), ld32(w + 92), ld32(w + 96), w[109]};
    if (!exfat_geometry_ok(g, psize)) return FR_NO_FILESYSTEM;
    fs->csize = 1u << g.spc_shift;
    fs->n_fats = 1;
    fs->n_rootdir = 0;
    fs->n_fatent = g.count + 2;
    fs->fsize = g.fatlen;
    fs->volbase = bsect;
    fs->volsize = (LBA_t)g.vlen;
    fs->fatbase = bsect + g.fatofs;
    fs->database = bsect + g.heapofs;
    fs->dirbase = g.root;
    fs->free_clst = 0xFFFFFFFF;
    fs->free_exact = 0;
    fs->last_clst = 0xFFFFFFFF;
    // Set before the root directory is walked, because the cluster lookups choose their format by
    // it; a failed walk puts it back to 0.
    fs->fs_type = FS_EXFAT;
    FRESULT res = find_exfat_bitmap(fs);
    if (res != FR_OK) fs->fs_type = 0;
    return res;
}

// Starts with fs_type 0, and it is 0 again after any failure, so a half-filled FATFS does not pass
// for a mounted one.
FRESULT mount_volume(FATFS* fs, int vol) {
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = kNoSector;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS st = disk_initialize(fs->pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    WORD ss = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ss) != RES_OK || ss != kSector) return FR_DISK_ERR;
    LBA_t dsize = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &dsize) != RES_OK || dsize == 0) return FR_DISK_ERR;
    // Until the real bounds are known, the whole disk counts as the volume.
    fs->volbase = 0;
    fs->volsize = dsize;

    BootKind kind = check_boot(fs, 0);
    if (kind == BootDiskError) return FR_DISK_ERR;
    LBA_t bsect = 0, psize = dsize;
    BYTE pt = VolToPart[vol].pt;
    if (pt != 0 || (kind != BootFat && kind != BootExfat)) {
        // A partition was asked for, or sector 0 holds no volume. Only BootOther goes on: without
        // the signature there is no table to read, and a volume starting at sector 0 has no
        // numbered partitions.
        if (kind == BootNone || kind == BootFat || kind == BootExfat) return FR_NO_FILESYSTEM;
        // An MBR: take the partition asked for, or the first FAT one.
        LBA_t starts[4], sizes[4];
        // All four entries are copied out first, because check_boot reads each candidate into the
        // same window. Type 0 (unused) and 0xEE (the protective entry of a GPT disk) get start 0
        // and are skipped below.
        for (int i = 0; i < 4; i++) {
            const BYTE* pe = fs->win + 446 + 16 * i;
            starts[i] = pe[4] == 0 || pe[4] == 0xEE ? 0 : ld32(pe + 8);
            sizes[i] = ld32(pe + 12);
        }
        kind = BootNone;
        // With pt 2 only index 1 is tried; with pt 0 all four are tried in order until one holds a
        // volume.
        for (int i = pt ? pt - 1 : 0; i < (pt ? pt : 4); i++) {
            if (starts[i] == 0 || sizes[i] == 0 || (QWORD)starts[i] + sizes[i] > dsize) continue;
            bsect = starts[i];
            psize = sizes[i];
            kind = check_boot(fs, bsect);
            if (kind == BootDiskError) return FR_DISK_ERR;
            if (kind == BootFat || kind == BootExfat) break;
        }
        if (kind != BootFat && kind != BootExfat) return FR_NO_FILESYSTEM;
    }
    FRESULT res = kind == BootExfat ? mount_exfat(fs, bsect, psize) : mount_fat(fs, bsect, psize);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // Changed only on success, after which objects from an earlier mount no longer match.
    fs->id = ++g_mount_generation;
    return FR_OK;
}

}  // namespace

// Every field a sector number is formed from, and the cluster size that
// divides byte counts, is checked here: nothing from the card wraps or is 0.
bool exfat_geometry_ok(const ExfatGeometry& g, LBA_t psize) {
    if (g.spc_shift > 16) return false;  // clusters up to 32 MiB with 512-byte sectors
    if (g.vlen > psize || g.vlen < 64) return false;
    // The upper limit keeps count + 2 within 32 bits and below the special FAT values, so no valid
    // cluster number equals one.
    if (g.count == 0 || g.count > 0xFFFFFFF5 || g.fatofs < 24) return false;
    // A sector holds 128 four-byte entries, and the table has two more entries than there are
    // clusters. 1000 clusters need 1002 entries, so 8 sectors (1024) pass and 7 (896) do not.
    if ((QWORD)g.fatlen * 128 < (QWORD)g.count + 2) return false;
    if (g.heapofs < (QWORD)g.fatofs + g.fatlen) return false;
    if ((QWORD)g.heapofs + ((QWORD)g.count << g.spc_shift) > g.vlen) return false;
    return g.root >= 2 && g.root < g.count + 2;
}

// Adds in 64 bits, so a sector number near the top of the range cannot wrap around and appear to
// be inside.
bool in_volume(const FATFS* fs, LBA_t sect, UINT count) {
    return sect >= fs->volbase && (QWORD)sect + count <= (QWORD)fs->volbase + fs->volsize;
}

// Returns 0 for a number outside the volume. That cannot be mistaken for a data sector, as
// reserved sectors always come before the data area.
LBA_t clust2sect(const FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 0;
    return fs->database + (LBA_t)(clst - 2) * fs->csize;
}

// Writes the window back if it was changed. A sector of the first FAT is also written to the same
// place in the second copy, fsize sectors further on, so fat_put needs to change only the first.
FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    if (fs->n_fats == 2 && fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        if (disk_write(fs->pdrv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// Brings a sector into the single window, writing back the old one first. Any pointer into fs->win
// refers to different data after a move, so callers must take what they need before the next call.
FRESULT move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    if (!in_volume(fs, sect, 1)) return FR_INT_ERR;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // The read may have overwritten part of the buffer, so after a failure the window can no
    // longer claim to hold any sector.
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = kNoSector;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Writes out the window, then on FAT32 the FSInfo sector if the allocation changed, and last asks
// the disk to flush.
FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag) {
        // The boot sector is read again to find FSInfo, since its place is not kept in the FATFS.
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) return res;
        LBA_t fsinfo = fs->volbase + ld16(fs->win + 48);
        // The sector must lie between the boot sector and the first FAT, otherwise the write below
        // would destroy something else.
        if (fsinfo != fs->volbase && fsinfo < fs->fatbase) {
            memset(fs->win, 0, kSector);
            st32(fs->win, 0x41615252);
            st32(fs->win + 484, 0x61417272);
            // An unknown count is stored as 0xFFFFFFFF, which mount_fat rejects as larger than the
            // cluster count and so leaves unknown.
            st32(fs->win + 488, fs->free_clst);
            st32(fs->win + 492, fs->last_clst);
            st32(fs->win + 508, 0xAA550000);
            // The sector is built whole in memory and never read, so the window is relabelled by
            // hand and marked as changed for sync_window.
            fs->winsect = fsinfo;
            fs->wflag = 1;
            res = sync_window(fs);
            if (res != FR_OK) return res;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Turns a path into a mounted volume and moves the path past the drive prefix. A mounted volume
// whose disk is ready is used as it is; otherwise it is mounted here, which is how a volume
// registered without opt 1 gets mounted on first use.
FRESULT find_volume(const TCHAR** path, FATFS** rfs, bool write) {
    *rfs = nullptr;
    if (!path || !*path) return FR_INVALID_NAME;
    int vol = drive_index(path);
    if (vol < 0 || vol >= FF_VOLUMES) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (!fs) return FR_NOT_ENABLED;
    *rfs = fs;
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    FRESULT res = mount_volume(fs, vol);
    if (res == FR_OK && write && (disk_status(fs->pdrv) & STA_PROTECT)) return FR_WRITE_PROTECTED;
    return res;
}

// Makes the next find_volume mount again; until then validate refuses the objects open on the
// volume.
void forget_volume(int vol) {
    if (vol >= 0 && vol < FF_VOLUMES && g_volumes[vol]) g_volumes[vol]->fs_type = 0;
}

// Checks an open object before use: its volume must still be mounted, under the same mount id,
// with the disk ready. rfs is set only on success.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    if (!obj || !obj->fs || obj->fs->fs_type == 0 || obj->id != obj->fs->id) return FR_INVALID_OBJECT;
    if (disk_status(obj->fs->pdrv) & STA_NOINIT) return FR_NOT_READY;
    *rfs = obj->fs;
    return FR_OK;
}

// ---- FAT ----

namespace {

// The table's entry as stored, with the value at which chain ends start.
FRESULT fat_raw(FATFS* fs, DWORD clst, DWORD* val, DWORD* eoc_from) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    DWORD v, eoc;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // Two entries share three bytes, so entry n starts at byte n + n/2. Cluster 5 starts at
        // byte 7 and, being odd, takes the upper 12 bits of bytes 7 and 8.
        DWORD bc = clst + clst / 2;
        if ((res = move_window(fs, fs->fatbase + bc / kSector)) != FR_OK) return res;
        DWORD lo = fs->win[bc % kSector];
        bc++;
        // An entry can straddle two sectors: cluster 341 has its low byte at 511 and its high byte
        // at 512. That is why the low byte was saved before this move.
        if ((res = move_window(fs, fs->fatbase + bc / kSector)) != FR_OK) return res;
        v = lo | (DWORD)fs->win[bc % kSector] << 8;
        v = clst & 1 ? v >> 4 : v & 0xFFF;
        eoc = 0xFF8;
        break;
    }
    case FS_FAT16:
        if ((res = move_window(fs, fs->fatbase + clst / (kSector / 2))) != FR_OK) return res;
        v = ld16(fs->win + clst * 2 % kSector);
        eoc = 0xFFF8;
        break;
    case FS_FAT32:
        if ((res = move_window(fs, fs->fatbase + clst / (kSector / 4))) != FR_OK) return res;
        // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
        v = ld32(fs->win + clst * 4 % kSector) & 0x0FFFFFFF;
        eoc = 0x0FFFFFF8;
        break;
    default:
        if ((res = move_window(fs, fs->fatbase + clst / (kSector / 4))) != FR_OK) return res;
        v = ld32(fs->win + clst * 4 % kSector);
        eoc = 0xFFFFFFF8;
        break;
    }
    *val = v;
    *eoc_from = eoc;
    return FR_OK;
}

}  // namespace

// Reduces an entry to 0 for free, a valid cluster number or kEnd for any end mark. Whatever else
// is stored, such as 1, a bad-cluster mark or a number past the volume, gives FR_INT_ERR.
FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val) {
    DWORD v, eoc;
    FRESULT res = fat_raw(fs, clst, &v, &eoc);
    if (res != FR_OK) return res;
    if (v == 0 || (v >= 2 && v < fs->n_fatent)) *val = v;
    else if (v >= eoc) *val = kEnd;
    else return FR_INT_ERR;
    return FR_OK;
}



// Changes the entry in the window only; it reaches the disk when the window moves or is synced.
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        val &= 0xFFF;
        DWORD bc = clst + clst / 2;
        if ((res = move_window(fs, fs->fatbase + bc / kSector)) != FR_OK) return res;
        // The half byte shared with the neighbouring entry is kept. Storing 0xABC for cluster 2
        // puts BC in byte 3 and A in the low half of byte 4; for cluster 3 it puts C in the high
        // half of byte 4 and AB in byte 5.
        BYTE* p = fs->win + bc % kSector;
        *p = clst & 1 ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
        // Marked before the second move, which may leave this sector and would otherwise drop the
        // first half.
        fs->wflag = 1;
        bc++;
        if ((res = move_window(fs, fs->fatbase + bc / kSector)) != FR_OK) return res;
        p = fs->win + bc % kSector;
        *p = clst & 1 ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        if ((res = move_window(fs, fs->fatbase + clst / (kSector / 2))) != FR_OK) return res;
        st16(fs->win + clst * 2 % kSector, (WORD)val);
        break;
    case FS_FAT32: {
        if ((res = move_window(fs, fs->fatbase + clst / (kSector / 4))) != FR_OK) return res;
        BYTE* p = fs->win + clst * 4 % kSector;
        // Keeps the reserved top four bits as they are on the disk.
        st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
        break;
    }
    default:
        if ((res = move_window(fs, fs->fatbase + clst / (kSector / 4))) != FR_OK) return res;
        st32(fs->win + clst * 4 % kSector, val);
        break;
    }
    fs->wflag = 1;
    return FR_OK;
}

FRESULT next_cluster(FFOBJID* obj, DWORD clst, DWORD* next) {
    FATFS* fs = obj->fs;
    // A contiguous exFAT object has no FAT chain, so the next cluster is computed from the run:
    // with sclust 10 and n_cont 3 it goes 10, 11, 12, kEnd.
    if (fs->fs_type == FS_EXFAT && obj->stat == kStatContiguous) {
        if (clst < obj->sclust || clst - obj->sclust >= obj->n_cont) return FR_INT_ERR;
        *next = clst - obj->sclust + 1 < obj->n_cont ? clst + 1 : kEnd;
        return FR_OK;
    }
    FRESULT res = fat_get(fs, clst, next);
    if (res == FR_OK && *next == 0) return FR_INT_ERR;  // a chain into a free cluster
    return res;
}

// ---- exFAT bitmap ----

FRESULT bitmap_set(FATFS* fs, DWORD clst, DWORD count, bool used) {
    if (clst < 2 || (QWORD)clst + count > fs->n_fatent) return FR_INT_ERR;
    // Bit 0 stands for cluster 2. Cluster 5002 is bit 5000, which lies in byte 625, that is byte
    // 113 of the second bitmap sector.
    DWORD bit = clst - 2;
    while (count--) {
        FRESULT res = move_window(fs, fs->bitbase + bit / 8 / kSector);
        if (res != FR_OK) return res;
        BYTE* p = fs->win + bit / 8 % kSector;
        BYTE m = (BYTE)(1u << (bit % 8));
        *p = used ? (BYTE)(*p | m) : (BYTE)(*p & ~m);
        fs->wflag = 1;
        bit++;
    }
    return FR_OK;
}

namespace {

// On exFAT the bitmap alone decides. On FAT the raw entry is used, because fat_get would turn a
// bad-cluster mark into an error, while here it simply means not free.
FRESULT cluster_free(FATFS* fs, DWORD clst, bool* is_free) {
    if (fs->fs_type == FS_EXFAT) {
        DWORD bit = clst - 2;
        FRESULT res = move_window(fs, fs->bitbase + bit / 8 / kSector);
        if (res != FR_OK) return res;
        *is_free = !(fs->win[bit / 8 % kSector] & (1u << (bit % 8)));
        return FR_OK;
    }
    DWORD v, eoc;
    FRESULT res = fat_raw(fs, clst, &v, &eoc);
    *is_free = v == 0;
    return res;
}

// A full volume is known only from a count of our own; a count that came
// from FSInfo and ran down to 0 is looked past.
FRESULT find_free_cluster(FATFS* fs, DWORD hint, DWORD* found) {
    if (fs->free_clst == 0 && fs->free_exact) return FR_DENIED;
    DWORD total = fs->n_fatent - 2;
    // Starts at the hint and wraps round once, so each cluster is looked at a single time: with
    // clusters 2 to 5 and hint 4 the order is 4, 5, 2, 3. An unusable hint starts at 2.
    DWORD c = hint >= 2 && hint < fs->n_fatent ? hint : 2;
    for (DWORD i = 0; i < total; i++) {
        bool is_free;
        FRESULT res = cluster_free(fs, c, &is_free);
        if (res != FR_OK) return res;
        if (is_free) {
            if (fs->free_clst == 0) fs->free_clst = 0xFFFFFFFF;  // the hint was wrong
            *found = c;
            return FR_OK;
        }
        if (++c >= fs->n_fatent) c = 2;
    }
    // The whole volume has been seen, so this 0 is exact and later calls can fail at once until
    // remove_chain raises the count.
    fs->free_clst = 0;
    fs->free_exact = 1;
    return FR_DENIED;
}

}  // namespace

// Adds one cluster after clst, the last of the chain, or starts a new chain when clst is 0. The
// new cluster is marked as used before anything links to it, so an error part way does not leave a
// link into a free cluster.
FRESULT stretch_chain(FFOBJID* obj, DWORD clst, DWORD* added) {
    FATFS* fs = obj->fs;
    // With last_clst unknown (0xFFFFFFFF) the sum wraps to 0, which find_free_cluster replaces
    // with 2.
    DWORD hint = clst ? clst + 1 : fs->last_clst + 1;
    DWORD ncl;
    FRESULT res = find_free_cluster(fs, hint, &ncl);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        if ((res = bitmap_set(fs, ncl, 1, true)) != FR_OK) return res;
        if (clst == 0) {
            obj->sclust = ncl;
            obj->stat = kStatContiguous;
            obj->n_cont = 1;
        } else if (obj->stat == kStatContiguous && ncl == clst + 1) {
            obj->n_cont++;
        } else {
            if (obj->stat == kStatContiguous) {  // the run so far gets a FAT chain
                // If a run of 10 to 12 goes on at 20, this writes 10 to 11 and 11 to 12; the two
                // calls after it link 12 to 20 and end the chain at 20.
                for (DWORD c = obj->sclust; c < clst; c++)
                    if ((res = fat_put(fs, c, c + 1)) != FR_OK) return res;
                obj->stat = 0;
                obj->n_cont = 0;
            }
            if ((res = fat_put(fs, clst, ncl)) != FR_OK) return res;
            if ((res = fat_put(fs, ncl, 0xFFFFFFFF)) != FR_OK) return res;
        }
    } else {
        if ((res = fat_put(fs, ncl, 0x0FFFFFFF)) != FR_OK) return res;
        if (clst) {
            if ((res = fat_put(fs, clst, ncl)) != FR_OK) return res;
        } else {
            obj->sclust = ncl;
        }
    }
    fs->last_clst = ncl;
    // An unknown count stays unknown, and the test for 0 keeps the count from wrapping to that
    // value.
    if (fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) fs->free_clst--;
    fs->fsi_flag = 1;
    *added = ncl;
    return FR_OK;
}

// Frees the chain from clst to its end. prev is the cluster that becomes the new last one, or 0
// when the whole chain goes.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD prev) {
    FATFS* fs = obj->fs;
    FRESULT res;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    if (fs->fs_type == FS_EXFAT && obj->stat == kStatContiguous) {
        if (clst < obj->sclust || clst - obj->sclust >= obj->n_cont) return FR_INT_ERR;
        // Frees the tail of the run: with sclust 10, n_cont 5 and clst 12 it releases 3 clusters
        // and leaves n_cont 2. The length alone marks the end, so prev is not needed here.
        DWORD count = obj->n_cont - (clst - obj->sclust);
        if ((res = bitmap_set(fs, clst, count, false)) != FR_OK) return res;
        obj->n_cont -= count;
        if (fs->free_clst != 0xFFFFFFFF) fs->free_clst += count;
        fs->fsi_flag = 1;
        return FR_OK;
    }
    // The kept part is ended before anything is freed, so it does not lead into released clusters.
    if (prev) {
        if ((res = fat_put(fs, prev, fs->fs_type == FS_EXFAT ? 0xFFFFFFFF : 0x0FFFFFFF)) != FR_OK) return res;
    }
    // A looped chain ends after as many steps as the volume has clusters.
    for (DWORD steps = 0; steps < fs->n_fatent; steps++) {
        DWORD nxt;
        // The link has to be read before the cluster is freed, as on FAT freeing it overwrites
        // that very entry.
        if ((res = fat_get(fs, clst, &nxt)) != FR_OK) return res;
        // On FAT a looped chain comes back to an entry already set to 0 and stops here. On exFAT
        // only the bitmap is cleared, so there the step limit ends the loop.
        if (nxt == 0) return FR_INT_ERR;
        if (fs->fs_type == FS_EXFAT) res = bitmap_set(fs, clst, 1, false);
        else res = fat_put(fs, clst, 0);
        if (res != FR_OK) return res;
        if (fs->free_clst != 0xFFFFFFFF) fs->free_clst++;
        fs->fsi_flag = 1;
        if (nxt == kEnd) return FR_OK;
        clst = nxt;
    }
    return FR_INT_ERR;
}

// Counts by reading the whole bitmap or table and only reports the result; the count kept in the
// FATFS is left alone.
FRESULT count_free(FATFS* fs, DWORD* nclst) {
    DWORD total = fs->n_fatent - 2, n = 0;
    if (fs->fs_type == FS_EXFAT) {
        for (DWORD bit = 0; bit < total;) {
            FRESULT res = move_window(fs, fs->bitbase + bit / 8 / kSector);
            if (res != FR_OK) return res;
            BYTE b = fs->win[bit / 8 % kSector];
            // Whole bytes are counted at once and the rest bit by bit, so bits past the last
            // cluster are left out. With 1003 clusters that is 125 bytes and then 3 single bits.
            if (bit % 8 == 0 && total - bit >= 8) {
                n += 8 - (DWORD)__builtin_popcount(b);
                bit += 8;
            } else {
                n += !(b & (1u << (bit % 8)));
                bit++;
            }
        }
    } else {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v, eoc;
            FRESULT res = fat_raw(fs, c, &v, &eoc);
            if (res != FR_OK) return res;
            n += v == 0;
        }
    }
    *nclst = n;
    return FR_OK;
}

// Hashes the first n units of lfnbuf. Plain ASCII names, and volumes whose table was not found,
// use the built-in folding; other names are folded by the volume's own table.
FRESULT exfat_volume_name_hash(FATFS* fs, UINT n, WORD* hash) {
    const WCHAR* name = fs->lfnbuf;
    bool plain = true;
    for (UINT i = 0; i < n; i++) plain = plain && name[i] < 0x80;
    if (plain || fs->upcase_sect == 0) {
        *hash = exfat_name_hash(name, n);
        return FR_OK;
    }
    // One pass over the compressed table folds every character of the name;
    // dirbuf holds the folded name until the entry set is built there.
    BYTE* folded = fs->dirbuf;
    // Starts as a copy of the name, so characters in an identity run, or past the end of the
    // table, keep their own value.
    for (UINT i = 0; i < n; i++) st16(folded + 2 * i, name[i]);
    DWORD cp = 0;
    bool run_next = false;
    for (DWORD ofs = 0; ofs + 1 < fs->upcase_bytes && cp <= 0xFFFF; ofs += 2) {
        FRESULT res = move_window(fs, fs->upcase_sect + ofs / kSector);
        if (res != FR_OK) return res;
        WCHAR v = ld16(fs->win + ofs % kSector);
        // The table lists the capital for each code in turn, and cp is the code reached so far.
        // The value 0xFFFF announces that the next word is a count of codes that map to
        // themselves: FFFF 0010 moves cp on by 16.
        if (run_next) {
            cp += v;  // an identity run
            run_next = false;
        } else if (v == 0xFFFF) {
            run_next = true;
        } else {
            for (UINT i = 0; i < n; i++)
                if (name[i] == cp) st16(folded + 2 * i, v);
            cp++;
        }
    }
    WORD h = 0;
    for (UINT i = 0; i < n; i++) h = exfat_hash_step(h, ld16(folded + 2 * i));
    *hash = h;
    return FR_OK;
}

FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    LBA_t sect = clust2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    // The window serves as the block of zeros, so a pending change has to be written before it is
    // cleared.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    memset(fs->win, 0, kSector);
    for (UINT i = 0; i < fs->csize; i++) {
        if (disk_write(fs->pdrv, fs->win, sect + i, 1) != RES_OK) {
            fs->winsect = kNoSector;
            return FR_DISK_ERR;
        }
    }
    // The window now equals the last sector written, so it can be claimed without another read.
    fs->winsect = sect + fs->csize - 1;
    return FR_OK;
}

}  // namespace ffi

using namespace ffi;

// Registers fs for the drive, or clears the slot when fs is null. The pointer is kept, so the
// FATFS must stay alive while registered. Only opt 1 mounts at once and reports the outcome;
// otherwise FR_OK says nothing about the disk.
extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* p = path ? path : "";
    int vol = drive_index(&p);
    if (vol < 0 || vol >= FF_VOLUMES) return FR_INVALID_DRIVE;
    if (g_volumes[vol]) g_volumes[vol]->fs_type = 0;  // open objects of the old area go stale
    g_volumes[vol] = fs;
    if (!fs) return FR_OK;
    // fs may hold anything when it arrives, and a nonzero type would make find_volume take it as
    // mounted.
    fs->fs_type = 0;
    fs->ldrv = (BYTE)vol;
    if (opt != 1) return FR_OK;
    FATFS* rfs;
    const TCHAR* q = path ? path : "";
    return find_volume(&q, &rfs, false);
}
