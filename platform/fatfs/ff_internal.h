// What the filesystem layer's files share: byte access, the volume window,
// cluster chains, names and directory walking. Nothing here is public.
#pragma once
#include <string.h>

#include "diskio.h"
#include "ff.h"

namespace ffi {

constexpr UINT kSector = 512;
constexpr DWORD kEnd = 0xFFFFFFFF;          // "no next cluster" in chain walks
constexpr DWORD kMaxDirFat = 0x200000;      // 65536 entries: the FAT limit
constexpr DWORD kMaxDirExfat = 0x10000000;  // 256 MiB directory: the exFAT limit
constexpr BYTE kStatContiguous = 2;         // exFAT NoFatChain
constexpr BYTE kFileWritten = 0x40;          // FIL.flag: entry needs updating
constexpr BYTE kFileDirtyBuf = 0x80;         // FIL.flag: buf differs from disk

inline WORD ld16(const BYTE* p) { return (WORD)(p[0] | p[1] << 8); }
inline DWORD ld32(const BYTE* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }
inline QWORD ld64(const BYTE* p) { return (QWORD)ld32(p) | (QWORD)ld32(p + 4) << 32; }
inline void st16(BYTE* p, WORD v) { p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); }
inline void st32(BYTE* p, DWORD v) { st16(p, (WORD)v); st16(p + 2, (WORD)(v >> 16)); }
inline void st64(BYTE* p, QWORD v) { st32(p, (DWORD)v); st32(p + 4, (DWORD)(v >> 32)); }

// exFAT geometry as a boot sector carries it (sectors, relative to the
// volume). The mount takes only what exfat_geometry_ok accepts, and f_mkfs
// writes only a plan that passes it.
struct ExfatGeometry {
    QWORD vlen;
    DWORD fatofs, fatlen, heapofs, count, root;
    BYTE spc_shift;  // sectors per cluster = 1 << spc_shift
};
bool exfat_geometry_ok(const ExfatGeometry& g, LBA_t psize);
// The layout f_mkfs gives `sz` sectors with clusters of `au` sectors (a power
// of two); false when none fits.
bool exfat_plan(LBA_t sz, DWORD au, ExfatGeometry* g);

// Volumes and the sector window.
FRESULT find_volume(const TCHAR** path, FATFS** rfs, bool write);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
void forget_volume(int vol);
FRESULT move_window(FATFS* fs, LBA_t sect);
FRESULT sync_window(FATFS* fs);
FRESULT sync_fs(FATFS* fs);
bool in_volume(const FATFS* fs, LBA_t sect, UINT count);
LBA_t clust2sect(const FATFS* fs, DWORD clst);  // 0 when out of range
inline DWORD cluster_bytes(const FATFS* fs) { return (DWORD)fs->csize * kSector; }

// FAT and allocation. fat_get gives 0 (free), a cluster in [2, n_fatent) or
// kEnd; anything else in the table is FR_INT_ERR.
FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val);
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val);
FRESULT next_cluster(FFOBJID* obj, DWORD clst, DWORD* next);
// Appends a cluster after `clst` (0: starts a chain, setting obj->sclust).
FRESULT stretch_chain(FFOBJID* obj, DWORD clst, DWORD* added);
// Frees the chain from `clst`; `prev` (0: none) becomes the new end.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD prev);
FRESULT bitmap_set(FATFS* fs, DWORD clst, DWORD count, bool used);
FRESULT count_free(FATFS* fs, DWORD* nclst);
// exFAT: the hash of the name in fs->lfnbuf as the volume's own up-case
// table folds it (uses fs->dirbuf as scratch).
FRESULT exfat_volume_name_hash(FATFS* fs, UINT n, WORD* hash);
// Clusters the object holds in its first `bytes`, rounded up. Sizes come
// from the card: the sum is never formed, so none wraps; callers keep
// `bytes` within the volume, so the count fits.
inline DWORD clusters_for(const FATFS* fs, FSIZE_t bytes) {
    return (DWORD)(bytes / cluster_bytes(fs) + (bytes % cluster_bytes(fs) != 0));
}

// Names.
WCHAR upcase(WCHAR c);
// UTF-8 component into fs->lfnbuf; stops at '/', '\\' or the end.
FRESULT take_name(FATFS* fs, const TCHAR** path, UINT* len);
UINT utf16_to_utf8(const WCHAR* s, UINT n, TCHAR* out, UINT cap);  // 0 when it does not fit
BYTE sfn_checksum(const BYTE* sfn);
WORD exfat_hash_step(WORD h, WCHAR folded);
WORD exfat_name_hash(const WCHAR* s, UINT n);  // folded with upcase()
WORD exfat_set_checksum(const BYTE* set, UINT entries);
bool names_equal(const WCHAR* a, const WCHAR* b, UINT n);
// A name read from the medium that is one path component: no '/', '\\' or
// NUL, and not "." or "..".
bool name_is_plain(const WCHAR* s, UINT n);

// Directory walking. A DIR positioned at dptr has its entry at
// fs->win[dptr % 512] after move_window(fs, dp->sect).
FRESULT dir_sdi(DIR* dp, DWORD ofs);
FRESULT dir_next(DIR* dp, bool stretch);  // FR_NO_FILE at the end
inline BYTE* dir_entry(DIR* dp) { return dp->obj.fs->win + dp->dptr % kSector; }
// Reads the object at the current position (skipping free ones) into the
// DIR and, when given, fno; FR_NO_FILE at the end. With `volume_label` the
// label entry is what is wanted.
FRESULT dir_read(DIR* dp, FILINFO* fno, bool volume_label);
// Looks up the name in fs->lfnbuf (length n) in the directory.
FRESULT dir_find(DIR* dp, UINT n);
// Creates an entry (set) for the name in fs->lfnbuf describing `obj`
// (first cluster, size, contiguity); dp is left on its last entry.
FRESULT dir_register(DIR* dp, UINT n, BYTE attr, const FFOBJID* obj);
FRESULT dir_remove(DIR* dp);
// Finds `count` free entries in a row, growing the directory when needed.
FRESULT dir_alloc(DIR* dp, UINT count, DWORD* start);
// Walks the path; dp ends on the object (or on the directory that would
// hold it, with FR_NO_FILE). *is_root when the path names the root itself.
FRESULT follow_path(DIR* dp, const TCHAR* path, UINT* n, bool* is_root);
// Sets up a DIR on the directory whose first cluster/size/flags the FILINFO-less
// object describes (0 = root).
void open_object_dir(DIR* dp, FATFS* fs, const FFOBJID* dir);
// Loads the object the DIR currently points at into obj (first cluster,
// size, attributes, and for exFAT where its entry set lives).
// FR_INT_ERR when the entry points outside the volume.
FRESULT load_object(DIR* dp, FFOBJID* obj);
// exFAT: rewrites the entry set in fs->dirbuf at the location in obj.
FRESULT exfat_store_set(FATFS* fs, const FFOBJID* obj);
FRESULT exfat_load_set(FATFS* fs, const FFOBJID* obj);
// FAT: the first cluster of a short entry.
DWORD entry_cluster(const FATFS* fs, const BYTE* e);
void set_entry_cluster(const FATFS* fs, BYTE* e, DWORD clst);
FRESULT zero_cluster(FATFS* fs, DWORD clst);

}  // namespace ffi
