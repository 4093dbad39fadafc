// Creating volumes (FAT12/16/32, exFAT) and writing a partition table. Both
// work through one 512-byte sector of caller memory.
#include "ff_internal.h"

using namespace ffi;

namespace {

constexpr LBA_t kPartitionAlign = 2048;  // 1 MiB, what cards and partitioners expect

// Binds a drive to one caller-owned sector buffer. Reading, writing and clearing share that
// buffer, so zero() destroys whatever was prepared in it; callers build a sector only after
// clearing the area around it.
struct Disk {
    BYTE pdrv;
    BYTE* buf;  // 512 bytes
    FRESULT write(LBA_t sect) { return disk_write(pdrv, buf, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR; }
    FRESULT read(LBA_t sect) { return disk_read(pdrv, buf, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR; }
    FRESULT zero(LBA_t sect, DWORD count) {
        memset(buf, 0, kSector);
        for (DWORD i = 0; i < count; i++)
            if (write(sect + i) != FR_OK) return FR_DISK_ERR;
        return FR_OK;
    }
};

// Initialisation comes before the ioctl queries. Devices whose sectors are not 512 bytes are
// refused, because the buffer and the on-disk offsets here assume that size, and a zero sector
// count is an error.
FRESULT open_disk(BYTE pdrv, LBA_t* sectors) {
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_SIZE, &ss) != RES_OK || ss != kSector) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, sectors) != RES_OK || *sectors == 0) return FR_DISK_ERR;
    return FR_OK;
}

// Mixing in the current time gives a later format of the same area a different serial; the
// multiplication is left to wrap.
DWORD volume_serial(LBA_t base, LBA_t size) { return get_fattime() ^ (base * 2654435761u) ^ size; }

// FAT layout for a cluster size; false when the count does not suit the type.
struct FatLayout {
    BYTE type;
    DWORD au, rsvd, fatsz, rootsect, n_clst;
};

// FAT size and cluster count depend on each other, so both are iterated from an overestimate.
// After an odd number of passes the FAT was sized from a count no smaller than the final one, so
// it covers each cluster; an even number could leave it short. Example: FAT16, 65536 sectors, 4
// per cluster, 2 FATs, 512 root entries: counts go 16384, 16343, 16343 and the FAT shrinks from 65
// to 64 sectors.
bool plan_fat(BYTE type, LBA_t sz, DWORD au, UINT nfat, UINT nroot, FatLayout* l) {
    l->type = type;
    l->au = au;
    l->rsvd = type == FS_FAT32 ? 32 : 1;
    l->rootsect = type == FS_FAT32 ? 0 : (nroot * 32 + kSector - 1) / kSector;
    DWORD n = sz / au;
    for (int pass = 0; pass < 3; pass++) {
        // The 2 counts the reserved entries 0 and 1. FAT12 packs an entry into a byte and a half,
        // and its extra 1 covers the half byte lost by the division.
        QWORD bytes = type == FS_FAT12 ? ((QWORD)n + 2) * 3 / 2 + 1 : ((QWORD)n + 2) * (type == FS_FAT16 ? 2 : 4);
        l->fatsz = (DWORD)((bytes + kSector - 1) / kSector);
        QWORD sys = l->rsvd + (QWORD)l->fatsz * nfat + l->rootsect;
        // Must precede the subtraction below, which would wrap if the structures outgrew the
        // volume.
        if (sys >= sz) return false;
        n = (DWORD)((sz - sys) / au);
    }
    // Pad the reserved area so clusters start on a cluster boundary.
    DWORD sys = l->rsvd + l->fatsz * nfat + l->rootsect;
    // With 161 system sectors and 4 per cluster, 3 are added and the data area starts at 164. The
    // outer modulo makes the padding 0 when the start is already aligned.
    l->rsvd += (au - sys % au) % au;
    sys = l->rsvd + l->fatsz * nfat + l->rootsect;
    if (sys >= sz) return false;
    l->n_clst = (sz - sys) / au;
    // Drivers tell the FAT type from the cluster count, not from the type text in the boot sector,
    // so a count outside the range of the wanted type has to be rejected.
    switch (type) {
    case FS_FAT12: return l->n_clst >= 1 && l->n_clst <= 4084;
    case FS_FAT16: return l->n_clst >= 4085 && l->n_clst <= 65524;
    default: return l->n_clst >= 65525 && l->n_clst <= 0x0FFFFFF5;
    }
}

// A starting point in sectors per cluster, not a guarantee: choose_fat doubles it while neither
// FAT16 nor FAT12 fits.
DWORD default_au_fat16(LBA_t sz) {
    if (sz <= 32680) return 2;
    if (sz <= 262144) return 4;
    if (sz <= 524288) return 8;
    if (sz <= 1048576) return 16;
    if (sz <= 2097152) return 32;
    return 64;
}

DWORD default_au_fat32(LBA_t sz) {
    if (sz <= 532480) return 1;
    if (sz <= 16777216) return 8;
    if (sz <= 33554432) return 16;
    if (sz <= 67108864) return 32;
    return 64;
}

// A requested cluster size is tried once per FAT family and never adjusted. Without a request
// FAT12/16 searches upwards from the default and FAT32 downwards. If both are allowed and FAT12/16
// finds no plan, FAT32 is still tried.
FRESULT choose_fat(BYTE fmt, LBA_t sz, DWORD au_req, UINT nfat, UINT nroot, FatLayout* l) {
    bool want12_16 = fmt & FM_FAT, want32 = fmt & FM_FAT32;
    // Cards up to 2 GiB get FAT12/16, larger ones FAT32, when both are allowed.
    if (want12_16 && (!want32 || sz <= 4194304)) {
        // Beyond 32 KiB clusters FAT16 is not read everywhere: FAT32 takes over unless asked.
        for (DWORD au = au_req ? au_req : default_au_fat16(sz); au <= (au_req ? 128 : 64); au *= 2) {
            // FAT16 gets the first try at each cluster size. With 8192 sectors, 2 per cluster, 2
            // FATs and 512 root entries, FAT16 yields 4063 clusters, too few, while FAT12 yields
            // 4067 and fits. Each attempt overwrites *l, so its contents count only after a true
            // result.
            if (plan_fat(FS_FAT16, sz, au, nfat, nroot, l) || plan_fat(FS_FAT12, sz, au, nfat, nroot, l)) return FR_OK;
            if (au_req) break;
        }
    }
    if (want32) {
        for (DWORD au = au_req ? au_req : default_au_fat32(sz); au >= 1; au /= 2) {
            if (plan_fat(FS_FAT32, sz, au, nfat, 0, l)) return FR_OK;
            if (au_req) break;
        }
    }
    return FR_MKFS_ABORTED;
}

void put_boot_common(BYTE* b, const FatLayout& l, LBA_t base, LBA_t sz, UINT nfat, UINT nroot) {
    memset(b, 0, kSector);
    bool f32 = l.type == FS_FAT32;
    b[0] = 0xEB;
    // The jump distance counts from the byte after it: 0x3C + 2 = 62 and 0x58 + 2 = 90, the
    // offsets where the halt code is placed below. Change them together.
    b[1] = f32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + 11, kSector);
    b[13] = (BYTE)l.au;
    st16(b + 14, (WORD)l.rsvd);
    b[16] = (BYTE)nfat;
    st16(b + 17, f32 ? 0 : (WORD)nroot);
    // The sector count goes into either the 16-bit or the 32-bit field; the other stays zero from
    // the memset, which tells a reader to use its counterpart.
    if (sz < 0x10000 && !f32) st16(b + 19, (WORD)sz);
    else st32(b + 32, sz);
    b[21] = 0xF8;
    if (!f32) st16(b + 22, (WORD)l.fatsz);
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    UINT ext = f32 ? 64 : 36;  // drive number, signature, serial, label, type
    if (f32) {
        st32(b + 36, l.fatsz);
        // Root cluster 2, FSInfo in sector 1 and backup boot sector in 6 must match where make_fat
        // writes them.
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    st32(b + ext + 3, volume_serial(base, sz));
    memcpy(b + ext + 7, "NO NAME    ", 11);
    memcpy(b + ext + 18, f32 ? "FAT32   " : l.type == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
    UINT code = f32 ? 90 : 62;  // not bootable: halt
    // A hlt instruction followed by a jump back to it.
    b[code] = 0xF4;
    b[code + 1] = 0xEB;
    b[code + 2] = 0xFD;
    st16(b + 510, 0xAA55);
}

// Clears the system area first, then fills in the few sectors that are not zero. For FAT32 the
// clearing includes the root directory's cluster, and the 32 or more reserved sectors leave room
// for the boot sectors and their copies.
FRESULT make_fat(Disk& d, const FatLayout& l, LBA_t base, LBA_t sz, UINT nfat, UINT nroot) {
    FRESULT res;
    bool f32 = l.type == FS_FAT32;
    // Everything the volume's structures cover starts out zero.
    DWORD clear = l.rsvd + l.fatsz * nfat + l.rootsect + (f32 ? l.au : 0);
    if ((res = d.zero(base, clear)) != FR_OK) return res;
    put_boot_common(d.buf, l, base, sz, nfat, nroot);
    if ((res = d.write(base)) != FR_OK) return res;
    if (f32) {
        // The buffer still holds the boot sector, so this writes the identical backup.
        if ((res = d.write(base + 6)) != FR_OK) return res;
        memset(d.buf, 0, kSector);
        st32(d.buf, 0x41615252);
        st32(d.buf + 484, 0x61417272);
        // One cluster fewer than the total is free, since the root directory already occupies
        // cluster 2.
        st32(d.buf + 488, l.n_clst - 1);
        st32(d.buf + 492, 2);
        st32(d.buf + 508, 0xAA550000);
        if ((res = d.write(base + 1)) != FR_OK) return res;
        if ((res = d.write(base + 7)) != FR_OK) return res;
        memset(d.buf, 0, kSector);
        st16(d.buf + 510, 0xAA55);
        if ((res = d.write(base + 2)) != FR_OK) return res;
        if ((res = d.write(base + 8)) != FR_OK) return res;
    }
    memset(d.buf, 0, kSector);
    // Entries 0 and 1 are reserved; entry 0 repeats the media byte 0xF8 of the boot sector. In
    // FAT12 the two 12-bit values 0xFF8 and 0xFFF pack into three bytes.
    if (l.type == FS_FAT12) {
        d.buf[0] = 0xF8; d.buf[1] = 0xFF; d.buf[2] = 0xFF;
    } else if (l.type == FS_FAT16) {
        st16(d.buf, 0xFFF8); st16(d.buf + 2, 0xFFFF);
    } else {
        st32(d.buf, 0x0FFFFFF8); st32(d.buf + 4, 0x0FFFFFFF); st32(d.buf + 8, 0x0FFFFFFF);  // root: one cluster
    }
    // Writing the first sector of each copy is enough: the others were cleared, and a zero entry
    // means a free cluster.
    for (UINT i = 0; i < nfat; i++)
        if ((res = d.write(base + l.rsvd + i * l.fatsz)) != FR_OK) return res;
    return FR_OK;
}

// ---- exFAT ----

// The up-case table in its compressed form: identity runs as 0xFFFF, length.
template <typename Emit>
void upcase_table(Emit emit) {
    DWORD run = 0;
    // Writes out the identity run that ends just before `upto`. The marker pair takes two words,
    // so runs of one or two characters are spelled out instead. If the first changed character is
    // 0x61, the 97 before it become 0xFFFF, 0x0061.
    auto flush = [&](DWORD upto) {
        if (run > 2) {
            emit(0xFFFF);
            emit((WCHAR)run);
        } else {
            for (DWORD k = upto - run; k < upto; k++) emit((WCHAR)k);
        }
        run = 0;
    };
    for (DWORD c = 0; c <= 0xFFFF; c++) {
        WCHAR u = upcase((WCHAR)c);
        if (u == c) {
            run++;
            continue;
        }
        flush(c);
        emit(u);
    }
    if (run) {  // the tail up to 0xFFFF is an identity run
        emit(0xFFFF);
        emit((WCHAR)run);
    }
}

// Rotates the sum right by one bit, then adds the byte with 32-bit wraparound: sum 1 and byte 2
// give 0x80000002. The up-case table and the boot region both use it.
DWORD sum32(DWORD sum, BYTE b) { return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b; }

DWORD default_au_exfat(LBA_t sz) {
    if (sz <= 524288) return 8;      // up to 256 MiB: 4 KiB
    if (sz <= 67108864) return 64;   // up to 32 GiB: 32 KiB
    return 256;                      // 128 KiB
}

// Streams 512-byte sectors of a data object to consecutive sectors.
struct SectorStream {
    // The stream collects bytes in this disk's shared buffer, so nothing else may use that buffer
    // until flush() has run.
    Disk& d;
    // Next sector to write. It advances even after an error, and after the last flush its distance
    // from the start is the number of sectors the data took.
    LBA_t sect;
    UINT fill = 0;
    // Keeps the first write error and suppresses later writes, so callers check it once, after the
    // final flush.
    FRESULT res = FR_OK;
    void byte(BYTE b) {
        d.buf[fill++] = b;
        if (fill == kSector) flush();
    }
    void flush() {
        // Data that ended exactly on a sector boundary has already been written, so no extra empty
        // sector follows.
        if (fill == 0) return;
        memset(d.buf + fill, 0, kSector - fill);
        if (res == FR_OK) res = d.write(sect);
        sect++;
        fill = 0;
    }
};

// Measures the table by running the generator with an emitter that just counts two bytes per word,
// so no memory for the table is needed.
DWORD upcase_table_bytes() {
    DWORD bytes = 0;
    upcase_table([&](WCHAR) { bytes += 2; });
    return bytes;
}

// Avoids the usual a + b - 1, which could wrap for large a. b must not be zero.
DWORD ceil_div(DWORD a, DWORD b) { return a / b + (a % b != 0); }

}  // namespace

// Bitmap, up-case table and root directory take the first clusters, in that
// order, each in clusters of its own.
bool ffi::exfat_plan(LBA_t sz, DWORD au, ExfatGeometry* g) {
    // The limit equals 32 MiB clusters. Only a power of two can be stored as the shift computed
    // below.
    if (au == 0 || au > 65536 || (au & (au - 1))) return false;
    // The main and backup boot regions take 12 sectors each, so the FAT must start at sector 24 or
    // later.
    const DWORD fatofs = 32;
    DWORD n_clst = sz / au, fatlen = 0, heapofs = 0;
    // As in plan_fat, the odd number of passes leaves a FAT sized for at least the final cluster
    // count.
    for (int pass = 0; pass < 3; pass++) {
        // Four bytes an entry: 2^30 clusters and more pass 32 bits before the division.
        fatlen = (DWORD)((((QWORD)n_clst + 2) * 4 + kSector - 1) / kSector);
        heapofs = ceil_div(fatofs + fatlen, au) * au;
        if (heapofs >= sz) return false;
        n_clst = (sz - heapofs) / au;
    }
    if (n_clst < 16 || n_clst > 0x7FFFFFFD) return false;
    const DWORD bcs = au * kSector;
    // The bitmap needs one bit per cluster, and the final 1 is the root directory. Clusters are
    // numbered from 2, so if bitmap and table take one each, `used` is 3 and the root is cluster
    // 4.
    const DWORD used = ceil_div(ceil_div(n_clst, 8), bcs) + ceil_div(upcase_table_bytes(), bcs) + 1;
    if (used >= n_clst) return false;
    BYTE shift = 0;
    while ((1u << shift) < au) shift++;
    *g = ExfatGeometry{sz, fatofs, fatlen, heapofs, n_clst, 2 + used - 1, shift};
    return exfat_geometry_ok(*g, sz);
}

namespace {

// Writes the FAT, bitmap, up-case table and root directory before the boot region that points to
// them, so an error on the way returns before any new boot sector is written.
FRESULT make_exfat(Disk& d, LBA_t base, LBA_t sz, DWORD au_req) {
    DWORD au = au_req ? au_req : default_au_exfat(sz);
    ExfatGeometry g;
    if (!exfat_plan(sz, au, &g)) return FR_MKFS_ABORTED;
    const DWORD fatofs = g.fatofs, fatlen = g.fatlen, heapofs = g.heapofs, n_clst = g.count;
    DWORD bcs = au * kSector;

    // Up-case table size and checksum (first pass).
    DWORD up_bytes = 0, up_sum = 0;
    // The checksum must take the low byte of each word first, the order in which the table is
    // streamed to disk later.
    upcase_table([&](WCHAR w) {
        up_sum = sum32(sum32(up_sum, (BYTE)w), (BYTE)(w >> 8));
        up_bytes += 2;
    });
    DWORD bm_bytes = (n_clst + 7) / 8;
    DWORD bm_clst = 2, bm_n = (bm_bytes + bcs - 1) / bcs;
    DWORD up_clst = bm_clst + bm_n, up_n = (up_bytes + bcs - 1) / bcs;
    DWORD root = up_clst + up_n;
    DWORD used = bm_n + up_n + 1;
    // The root position is derived a second time from the sizes used for writing; a mismatch with
    // the plan stops the format before anything is written.
    if (root != g.root) return FR_INT_ERR;
    auto clust_sect = [&](DWORD c) { return base + heapofs + (c - 2) * au; };
    FRESULT res;

    // FAT: the two reserved entries, then a chain for each of the three objects.
    {
        SectorStream s{d, base + fatofs};
        auto entry = [&](DWORD v) { for (int i = 0; i < 4; i++) s.byte((BYTE)(v >> (8 * i))); };
        entry(0xFFFFFFF8);
        entry(0xFFFFFFFF);
        DWORD c = 2;
        const DWORD lengths[3] = {bm_n, up_n, 1};
        // `c` runs on across the three objects. Lengths 2, 1, 1 give: cluster 2 points to 3, and
        // 3, 4 and 5 each end a chain.
        for (DWORD n : lengths) {
            for (DWORD i = 0; i < n; i++, c++) entry(i + 1 < n ? c + 1 : 0xFFFFFFFF);
        }
        s.flush();
        if (s.res != FR_OK) return s.res;
        DWORD written = s.sect - (base + fatofs);
        if ((res = d.zero(s.sect, fatlen - written)) != FR_OK) return res;
    }
    // Allocation bitmap: the first `used` clusters are taken, the rest is zeros.
    {
        // One bitmap sector describes 4096 clusters. Bit 0 stands for cluster 2, so with 3
        // clusters used the first byte becomes 0x07.
        const DWORD marked = ceil_div(used, 8 * kSector), sectors = bm_n * au;
        for (DWORD k = 0; k < marked; k++) {
            memset(d.buf, 0, kSector);
            for (DWORD bit = k * 8 * kSector; bit < used && bit < (k + 1) * 8 * kSector; bit++)
                d.buf[bit / 8 % kSector] |= (BYTE)(1u << (bit % 8));
            if ((res = d.write(clust_sect(bm_clst) + k)) != FR_OK) return res;
        }
        if ((res = d.zero(clust_sect(bm_clst) + marked, sectors - marked)) != FR_OK) return res;
    }
    {
        SectorStream s{d, clust_sect(up_clst)};
        upcase_table([&](WCHAR w) { s.byte((BYTE)w); s.byte((BYTE)(w >> 8)); });
        s.flush();
        if (s.res != FR_OK) return s.res;
        DWORD written = s.sect - clust_sect(up_clst);
        if ((res = d.zero(s.sect, up_n * au - written)) != FR_OK) return res;
    }
    // Root directory: an empty volume label, then the bitmap and up-case
    // entries. Other tools take the first three entries to be these, in
    // this order, as mkfs.exfat writes them.
    if ((res = d.zero(clust_sect(root), au)) != FR_OK) return res;
    memset(d.buf, 0, kSector);
    BYTE* e = d.buf;
    e[0] = 0x83;
    e += 32;
    e[0] = 0x81;
    st32(e + 20, bm_clst);
    st64(e + 24, bm_bytes);
    e += 32;
    e[0] = 0x82;
    st32(e + 4, up_sum);
    st32(e + 20, up_clst);
    st64(e + 24, up_bytes);
    // The zeros behind the third entry also mark the end of the directory.
    if ((res = d.write(clust_sect(root))) != FR_OK) return res;

    // Boot region, main and backup, with its checksum sector.
    DWORD sum = 0;
    // Sectors 0 to 10 are summed as they are built, and each goes to the main region and, 12
    // sectors on, to the backup. Sector 11 of each region then holds the checksum.
    for (UINT i = 0; i < 11; i++) {
        memset(d.buf, 0, kSector);
        BYTE* b = d.buf;
        if (i == 0) {
            b[0] = 0xEB; b[1] = 0x76; b[2] = 0x90;
            memcpy(b + 3, "EXFAT   ", 8);
            st64(b + 64, base);
            st64(b + 72, sz);
            st32(b + 80, fatofs);
            st32(b + 84, fatlen);
            st32(b + 88, heapofs);
            st32(b + 92, n_clst);
            st32(b + 96, root);
            st32(b + 100, volume_serial(base, sz));
            st16(b + 104, 0x0100);
            b[108] = 9;
            DWORD shift = 0;
            while ((1u << shift) < au) shift++;
            b[109] = (BYTE)shift;
            b[110] = 1;
            b[111] = 0x80;
            b[112] = (BYTE)(used * 100 / n_clst);
            b[120] = 0xF4; b[121] = 0xEB; b[122] = 0xFD;  // not bootable: halt
            st16(b + 510, 0xAA55);
        } else if (i <= 8) {
            st16(b + 510, 0xAA55);
        }
        for (UINT k = 0; k < kSector; k++) {
            // The volume flags and the percentage in use can change while the volume is in use, so
            // exFAT leaves these bytes out of the checksum.
            if (i == 0 && (k == 106 || k == 107 || k == 112)) continue;
            sum = sum32(sum, b[k]);
        }
        if ((res = d.write(base + i)) != FR_OK || (res = d.write(base + 12 + i)) != FR_OK) return res;
    }
    // The checksum sector repeats the sum in each of its 128 words.
    for (UINT k = 0; k < kSector; k += 4) st32(d.buf + k, sum);
    if ((res = d.write(base + 11)) != FR_OK || (res = d.write(base + 23)) != FR_OK) return res;
    return FR_OK;
}

BYTE partition_type(BYTE fs_type, LBA_t sz) {
    switch (fs_type) {
    case FS_FAT12: return 0x01;
    case FS_FAT16: return sz < 0x10000 ? 0x04 : 0x06;
    case FS_FAT32: return 0x0C;
    default: return 0x07;
    }
}

// Sectors count from 1, and the top two cylinder bits share a byte with the sector. LBA 2048 gives
// head 32, sector 33, cylinder 0. Beyond cylinder 1023 the address no longer fits, so a fixed
// maximum is stored.
void lba_to_chs(LBA_t lba, BYTE* chs) {
    DWORD cyl = lba / (255 * 63);
    if (cyl > 1023) {
        chs[0] = 0xFE; chs[1] = 0xFF; chs[2] = 0xFF;
        return;
    }
    DWORD head = lba / 63 % 255, sec = lba % 63 + 1;
    chs[0] = (BYTE)head;
    chs[1] = (BYTE)(sec | ((cyl >> 2) & 0xC0));
    chs[2] = (BYTE)cyl;
}

}  // namespace

extern "C" FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM kDefaults = {FM_ANY, 0, 0, 0, 0};
    if (!opt) opt = &kDefaults;
    if (!work || len < kSector) return FR_NOT_ENOUGH_CORE;
    const TCHAR* p = path ? path : "";
    int vol = 0;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') vol = p[0] - '0';
    if (vol >= FF_VOLUMES) return FR_INVALID_DRIVE;
    forget_volume(vol);  // whatever was mounted there is gone; the next access mounts afresh

    Disk d{VolToPart[vol].pd, (BYTE*)work};
    LBA_t dsize;
    FRESULT res = open_disk(d.pdrv, &dsize);
    if (res != FR_OK) return res;
    LBA_t base = 0, sz = dsize;
    BYTE pt = VolToPart[vol].pt;
    bool sfd = opt->fmt & FM_SFD;
    if (!sfd) {
        // Without FM_SFD the volume must be tied to a partition; 0 would also index in front of
        // the table.
        if (pt == 0) return FR_MKFS_ABORTED;
        if ((res = d.read(0)) != FR_OK) return res;
        const BYTE* pe = d.buf + 446 + 16 * (pt - 1);
        if (ld16(d.buf + 510) != 0xAA55 || pe[4] == 0) return FR_MKFS_ABORTED;
        base = ld32(pe + 8);
        sz = ld32(pe + 12);
        // A start of 0 would overwrite the partition table itself, and the 64-bit sum keeps a
        // large start plus size from wrapping past the check.
        if (base == 0 || (QWORD)base + sz > dsize) return FR_MKFS_ABORTED;
    }
    if (sz < 128) return FR_MKFS_ABORTED;
    BYTE fmt = opt->fmt & FM_ANY;
    if (fmt == 0) fmt = FM_ANY;
    DWORD au = opt->au_size / kSector;
    // A nonzero size below 512 bytes fails the remainder test, so `au` is 0 just when the caller
    // left the choice open.
    if (opt->au_size && (opt->au_size % kSector || (au & (au - 1)))) return FR_INVALID_PARAMETER;
    UINT nfat = opt->n_fat == 1 ? 1 : 2;
    // Sixteen 32-byte entries fill a sector, so the count is rounded up to whole sectors: 100
    // becomes 112.
    UINT nroot = opt->n_root ? (opt->n_root + 15) / 16 * 16 : 512;

    BYTE fs_type;
    // When FAT types are allowed too, exFAT is picked only above 32 GiB.
    bool exfat = (fmt & FM_EXFAT) && (!(fmt & (FM_FAT | FM_FAT32)) || sz > 67108864);
    if (exfat) {
        if ((res = make_exfat(d, base, sz, au)) != FR_OK) return res;
        fs_type = FS_EXFAT;
    } else {
        if (au > 128) return FR_INVALID_PARAMETER;
        FatLayout l;
        if ((res = choose_fat(fmt, sz, au, nfat, nroot, &l)) != FR_OK) return res;
        if ((res = make_fat(d, l, base, sz, nfat, nroot)) != FR_OK) return res;
        fs_type = l.type;
    }
    if (!sfd) {  // the partition entry says what the volume now is
        // Formatting reused the buffer, so the sector is read again; changing just the type byte
        // preserves the other partitions.
        if ((res = d.read(0)) != FR_OK) return res;
        d.buf[446 + 16 * (pt - 1) + 4] = partition_type(fs_type, sz);
        if ((res = d.write(0)) != FR_OK) return res;
    }
    return disk_ioctl(d.pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Replaces sector 0 with a new table of up to four partitions. `ptbl` ends at its first zero, and
// `work` must hold 512 bytes, as no length is passed.
extern "C" FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!ptbl || !work) return FR_INVALID_PARAMETER;
    LBA_t dsize;
    FRESULT res = open_disk(pdrv, &dsize);
    if (res != FR_OK) return res;
    Disk d{pdrv, (BYTE*)work};
    memset(d.buf, 0, kSector);
    LBA_t next = kPartitionAlign;
    // Stopping once `next` reaches the card's end also keeps dsize - next below from wrapping.
    for (int i = 0; i < 4 && ptbl[i] && next < dsize; i++) {
        // Values up to 100 are percentages of the whole card, larger ones are sector counts.
        QWORD want = ptbl[i] <= 100 ? (QWORD)dsize * ptbl[i] / 100 : ptbl[i];
        // The partition that would run past the end of the card ends with it.
        LBA_t size = (LBA_t)(want > dsize - next ? dsize - next : want);
        if (size == 0) break;
        BYTE* pe = d.buf + 446 + 16 * i;
        lba_to_chs(next, pe + 1);
        // A nonzero type is needed, since f_mkfs refuses an entry whose type is 0; it later stores
        // the type matching the volume it made.
        pe[4] = 0x07;
        lba_to_chs(next + size - 1, pe + 5);
        st32(pe + 8, next);
        st32(pe + 12, size);
        next += size;
        // Rounds up to the next boundary: a partition ending before sector 7048 lets the next one
        // start at 8192.
        next = (next + kPartitionAlign - 1) / kPartitionAlign * kPartitionAlign;
    }
    st32(d.buf + 440, volume_serial(0, dsize));
    st16(d.buf + 510, 0xAA55);
    if ((res = d.write(0)) != FR_OK) return res;
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
