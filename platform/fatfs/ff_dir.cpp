// Directories: walking entries across sectors and clusters, reading and
// matching names (FAT long-name entries, exFAT entry sets), creating and
// removing entries, and following paths.
#include "ff_internal.h"

namespace ffi {
namespace {

// Byte offset of each of the 13 UTF-16 units in a long-name entry. They are not contiguous because
// other fields sit between them, such as the attribute at 11 and the checksum at 13.
constexpr BYTE kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// Includes the volume bit 0x08, so a test for a label has to rule out long-name entries first.
constexpr BYTE kAttrLfn = 0x0F;
constexpr BYTE kAttrVolume = 0x08;

// Upper bound for a directory offset. dir_sdi refuses offsets from here on, and dir_next ends the
// walk at it, which also bounds a looping chain.
DWORD max_dir(const FATFS* fs) { return fs->fs_type == FS_EXFAT ? kMaxDirExfat : kMaxDirFat; }

// Short name of an entry as UTF-16, honouring the lower-case flags other
// systems set instead of writing a long name.
UINT sfn_to_name(const BYTE* e, WCHAR* out) {
    UINT n = 0;
    BYTE flags = e[12];
    for (int i = 0; i < 11; i++) {
        BYTE c = e[i];
        if (c == ' ') continue;
        // The dot is written with the first extension character, so a name with a blank extension
        // gets none: "README" + "TXT" gives README.TXT, "README" alone stays README.
        if (i == 8) out[n++] = '.';
        // A first byte of 0xE5 marks a removed entry, so a name that really starts with 0xE5 is
        // stored with 0x05 there.
        if (i == 0 && c == 0x05) c = 0xE5;
        // Bit 0x08 lowers the base and 0x10 the extension, each on its own, so "readme.TXT" is
        // possible.
        bool lower = i < 8 ? (flags & 0x08) : (flags & 0x10);
        if (lower && c >= 'A' && c <= 'Z') c = (BYTE)(c + 0x20);
        out[n++] = c;  // bytes above 0x7F: taken as Latin-1
    }
    return n;
}

// A zero byte would cut the name short and a slash would read as a path separator.
bool sfn_is_plain(const BYTE* e) {
    for (int i = 0; i < 11; i++)
        if (e[i] == 0 || e[i] == '/' || e[i] == '\\') return false;
    return true;
}

// Unlike sfn_to_name this terminates the result, so out needs 13 characters, and it ignores the
// lower-case flags. Bytes above 0x7F become '?', which includes a restored 0xE5.
void sfn_to_alt(const BYTE* e, TCHAR* out) {
    UINT o = 0;
    for (int i = 0; i < 11; i++) {
        BYTE c = e[i];
        if (c == ' ') continue;
        if (i == 8) out[o++] = '.';
        if (i == 0 && c == 0x05) c = 0xE5;
        out[o++] = c < 0x80 ? (TCHAR)c : '?';
    }
    out[o] = 0;
}

bool sfn_char_ok(WCHAR c) {
    // The range tests come before strchr for a reason: a zero would match the string's terminator,
    // and a unit such as 0x012A would be cut to '*'.
    return c > 0x20 && c < 0x80 && !strchr("\"*+,./:;<=>?[\\]|", c);
}

// The 8.3 form of the name when it is one exactly (upper or lower case).
bool exact_sfn(const WCHAR* s, UINT n, BYTE* fn) {
    memset(fn, ' ', 11);
    UINT dot = n;
    for (UINT i = 0; i < n; i++)
        if (s[i] == '.') {
            if (dot != n) return false;
            dot = i;
        }
    // Base of 1 to 8 characters, and an extension of 1 to 3 if there is a dot. With no dot, dot
    // equals n, so the same test limits the whole name to 8 and refuses an empty one.
    if (dot == 0 || dot > 8 || (dot < n && n - dot - 1 > 3) || (dot < n && n - dot - 1 == 0)) return false;
    for (UINT i = 0; i < n; i++) {
        if (i == dot) continue;
        if (!sfn_char_ok(s[i])) return false;
        // For "readme.txt" the dot is at 6, so the 't' at index 7 lands at 8 + (7 - 6 - 1) = 8,
        // the first extension byte.
        fn[i < dot ? i : 8 + (i - dot - 1)] = (BYTE)upcase(s[i]);
    }
    if (fn[0] == 0xE5) fn[0] = 0x05;
    return true;
}

bool has_lower(const WCHAR* s, UINT n) {
    for (UINT i = 0; i < n; i++)
        if (upcase(s[i]) != s[i]) return true;
    return false;
}

// The basis short name other systems would derive from a long one.
void sfn_basis(const WCHAR* s, UINT n, BYTE* fn) {
    memset(fn, ' ', 11);
    UINT start = 0;
    while (start < n && (s[start] == '.' || s[start] == ' ')) start++;
    UINT dot = n;
    // The last dot splits off the extension. The search stops at start, so the leading dot of
    // ".gitignore" doesn't count and the base becomes GITIGNOR.
    for (UINT i = n; i > start; i--)
        if (s[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    UINT b = 0;
    for (UINT i = start; i < dot && b < 8; i++) {
        if (s[i] == ' ' || s[i] == '.') continue;
        WCHAR c = upcase(s[i]);
        fn[b++] = sfn_char_ok(c) ? (BYTE)c : '_';
    }
    // A base of nothing but dots and spaces would leave the short name blank.
    if (b == 0) fn[b++] = '_';
    UINT x = 8;
    for (UINT i = dot + 1; i < n && x < 11; i++) {
        if (s[i] == ' ') continue;
        WCHAR c = upcase(s[i]);
        fn[x++] = sfn_char_ok(c) ? (BYTE)c : '_';
    }
}

// Builds the candidate for one attempt: basis LONGNAME with seq 1 gives LONGNA~1, while seq 5
// gives LO, four hex digits of the hash, then ~5. The extension is kept as it is. The tail fits
// for a seq of up to 7 digits; dir_register stops at six.
void apply_tail(BYTE* fn, const BYTE* basis, DWORD seq, WORD hash) {
    memcpy(fn, basis, 11);
    char tail[12];
    int t = 0;
    char digits[8];
    int d = 0;
    // Digits come out lowest first and are copied back in reverse below.
    for (DWORD v = seq; v; v /= 10) digits[d++] = (char)('0' + v % 10);
    tail[t++] = '~';
    while (d) tail[t++] = digits[--d];
    UINT base_len = 0;
    while (base_len < 8 && basis[base_len] != ' ') base_len++;
    UINT keep = base_len;
    if (seq > 4) {  // past the first few, mix in the name so tails rarely collide
        if (keep > 2) keep = 2;
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 3; i >= 0; i--) fn[keep++] = (BYTE)hex[(hash >> (i * 4)) & 15];
    }
    // The tail has priority over the characters before it: with seq 10 it takes 3 of the 8 places,
    // leaving 5, so the last hex digit is overwritten.
    if (keep + t > 8) keep = 8 - t;
    memcpy(fn + keep, tail, t);
    // Blanks whatever the basis still shows behind a tail that ends before the eighth place.
    for (UINT i = keep + t; i < 8; i++) fn[i] = ' ';
}

// Compares the raw 11 stored bytes, so fn must be in on-disk form. Moves dp, so the caller has to
// seek again afterwards.
FRESULT sfn_exists(DIR* dp, const BYTE* fn, bool* exists) {
    *exists = false;
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK && dp->sect) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        const BYTE* e = dir_entry(dp);
        // A zero first byte ends a FAT directory; nothing after it is in use.
        if (e[0] == 0) break;
        if (e[0] != 0xE5 && (e[11] & 0x3F) != kAttrLfn && !(e[11] & kAttrVolume) && memcmp(e, fn, 11) == 0) {
            *exists = true;
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    // Running off the end of the directory just means the name was not found.
    return res == FR_NO_FILE ? FR_OK : res;
}

// Reads the exFAT entry set starting at the current entry into fs->dirbuf;
// dp ends on its last entry.
FRESULT exfat_read_set(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const BYTE* e = dir_entry(dp);
    UINT count = (UINT)e[1] + 1;
    // A set is the 0x85 entry, the 0xC0 entry and 1 to 17 name entries of 15 units each, enough
    // for 255. The upper bound also keeps the copy within 19 * 32 = 608 bytes of dirbuf.
    if (count < 3 || count > 19) return FR_INT_ERR;
    // The start is kept because dp moves on below; dir_remove and load_object need both ends of
    // the set.
    dp->blk_ofs = dp->dptr;
    memcpy(fs->dirbuf, e, 32);
    for (UINT i = 1; i < count; i++) {
        FRESULT res = dir_next(dp, false);
        // The directory ended inside a set, which is damage and not a normal end of listing.
        if (res == FR_NO_FILE) return FR_INT_ERR;
        if (res != FR_OK || (res = move_window(fs, dp->sect)) != FR_OK) return res;
        memcpy(fs->dirbuf + i * 32, dir_entry(dp), 32);
    }
    const BYTE* d = fs->dirbuf;
    if (d[32] != 0xC0 || d[64] != 0xC1) return FR_INT_ERR;
    UINT nlen = d[35];
    // The stated length must fit in the name entries that were read, or exfat_set_name would take
    // units from beyond the set.
    if (nlen == 0 || nlen > (count - 2) * 15) return FR_INT_ERR;
    if (exfat_set_checksum(d, count) != ld16(d + 2)) return FR_INT_ERR;
    return FR_OK;
}

// Needs a set loaded by exfat_read_set, which has checked the length. Unit 17, for example, is the
// third of the second name entry: 64 + 32 + 2 + 2 * 2 = byte 102. No terminator is written.
UINT exfat_set_name(const FATFS* fs, WCHAR* out) {
    const BYTE* d = fs->dirbuf;
    UINT nlen = d[35];
    for (UINT i = 0; i < nlen; i++) out[i] = ld16(d + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    return nlen;
}

// Writes `count` entries from src at the directory offset `ofs`.
FRESULT write_entries(DIR* dp, DWORD ofs, const BYTE* src, UINT count) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, ofs);
    for (UINT i = 0; res == FR_OK && i < count; i++) {
        if (!dp->sect) return FR_INT_ERR;
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        memcpy(dir_entry(dp), src + i * 32, 32);
        fs->wflag = 1;
        // No step after the last entry, so dp ends on it. Together with blk_ofs that gives the
        // range dir_remove would clear.
        if (i + 1 < count) res = dir_next(dp, false);
    }
    return res;
}

// After an exFAT directory grew, its own entry carries the new size.
FRESULT exfat_update_dir_size(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (dp->obj.sclust == fs->dirbase && dp->obj.c_scl == 0) return FR_OK;  // the root has no entry
    FRESULT res = exfat_load_set(fs, &dp->obj);
    if (res != FR_OK) return res;
    BYTE* st = fs->dirbuf + 32;
    // Bit 1 says the clusters lie in a row and have no chain to follow. Growing may have ended
    // that, so the bit is set anew from the object's state.
    st[1] = (BYTE)((st[1] & ~2) | 1 | (dp->obj.stat == kStatContiguous ? 2 : 0));
    st64(st + 8, dp->obj.objsize);
    st64(st + 24, dp->obj.objsize);
    return exfat_store_set(fs, &dp->obj);
}

}  // namespace

// dp->obj is cleared before dir is copied, so dir must not point at dp->obj. A null dir means the
// root; its c_scl stays 0, which is how dir_next and exfat_update_dir_size tell it from an exFAT
// subdirectory.
void open_object_dir(DIR* dp, FATFS* fs, const FFOBJID* dir) {
    memset(&dp->obj, 0, sizeof dp->obj);
    if (dir) {
        dp->obj = *dir;
    } else {
        // On FAT32 and exFAT dirbase is a cluster number. On FAT12/16 it is the first sector of a
        // fixed area, and first cluster 0 stands for that area.
        dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
        dp->obj.attr = AM_DIR;
    }
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    // No entry set located yet; dir_remove then takes the current entry alone.
    dp->blk_ofs = 0xFFFFFFFF;
}

// Places dp at byte offset ofs, a multiple of 32. If the chain ends before that, the result is
// still FR_OK but dp->sect is 0, so callers test sect before they load it.
FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= max_dir(fs) || ofs % 32) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type < FS_FAT32) {  // the fixed root area
        if (ofs / 32 >= fs->n_rootdir) return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / kSector;
        return FR_OK;
    }
    dp->sect = 0;
    if (clst == 0) return FR_OK;
    if (clust2sect(fs, clst) == 0) return FR_INT_ERR;
    DWORD bcs = cluster_bytes(fs);
    // With 4096-byte clusters and 512-byte sectors, offset 9280 skips two clusters and leaves
    // 1088, which is in sector 2 of the third.
    for (DWORD skip = ofs / bcs; skip; skip--) {
        DWORD nxt;
        FRESULT res = next_cluster(&dp->obj, clst, &nxt);
        if (res != FR_OK) return res;
        if (nxt == kEnd) return FR_OK;
        clst = nxt;
    }
    dp->clust = clst;
    dp->sect = clust2sect(fs, clst) + ofs % bcs / kSector;
    return FR_OK;
}

// Moves one entry on. Without stretch the end gives FR_NO_FILE and sets sect to 0, so further
// calls give the same. With stretch a cluster is added at the end of the chain. The sector is not
// loaded here; callers do that with move_window.
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    if (!dp->sect) return FR_NO_FILE;
    DWORD ofs = dp->dptr + 32;
    // Only an exFAT subdirectory has a recorded length to stop at; the root goes by its chain.
    bool exfat_sub = fs->fs_type == FS_EXFAT && dp->obj.c_scl != 0;
    if (ofs >= max_dir(fs) || (exfat_sub && !stretch && ofs >= dp->obj.objsize)) {
        // A chain that goes on past the largest directory there can be is a loop.
        if (dp->clust && !exfat_sub && ofs % cluster_bytes(fs) == 0) {
            DWORD nxt;
            FRESULT res = next_cluster(&dp->obj, dp->clust, &nxt);
            if (res != FR_OK) return res;
            if (nxt != kEnd) return FR_INT_ERR;
        }
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % kSector == 0) {
        dp->sect++;
        // Cluster 0 is the fixed FAT12/16 root, which has a set number of entries and can't grow.
        if (dp->clust == 0) {
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if (ofs / kSector % fs->csize == 0) {
            DWORD nxt;
            FRESULT res = next_cluster(&dp->obj, dp->clust, &nxt);
            if (res != FR_OK) return res;
            if (nxt == kEnd) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                if ((res = stretch_chain(&dp->obj, dp->clust, &nxt)) != FR_OK) return res;
                // Old contents would read as entries; zeros read as free ones and as the end of
                // the directory.
                if ((res = zero_cluster(fs, nxt)) != FR_OK) return res;
            } else if (exfat_sub && ofs >= dp->obj.objsize) {
                // A chain that runs past the recorded length (another system
                // left it so): what the tail holds is no entry of ours.
                if ((res = zero_cluster(fs, nxt)) != FR_OK) return res;
            }
            // exFAT records a directory's length; it covers every cluster in use.
            if (fs->fs_type == FS_EXFAT && ofs >= dp->obj.objsize) dp->obj.objsize = (QWORD)ofs + cluster_bytes(fs);
            dp->clust = nxt;
            dp->sect = clust2sect(fs, nxt);
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Finds `count` free entries in a row, growing the directory when needed.
FRESULT dir_alloc(DIR* dp, UINT count, DWORD* start) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT run = 0;
    while (res == FR_OK) {
        if (!dp->sect) return FR_INT_ERR;
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        const BYTE* e = dir_entry(dp);
        // exFAT marks an entry in use with the top bit of its type; FAT uses first byte 0 for the
        // end and 0xE5 for removed.
        bool is_free = fs->fs_type == FS_EXFAT ? !(e[0] & 0x80) : (e[0] == 0 || e[0] == 0xE5);
        if (is_free) {
            if (run++ == 0) *start = dp->dptr;
            if (run == count) return FR_OK;
        } else {
            run = 0;
        }
        // dir_next raises objsize when it enters a new cluster. Comparing before and after shows
        // when the directory's own entry must be rewritten, which also moves the window; the loop
        // loads the sector again.
        DWORD before = dp->obj.objsize ? (DWORD)dp->obj.objsize : 0;
        res = dir_next(dp, true);
        if (res == FR_OK && fs->fs_type == FS_EXFAT && dp->obj.objsize != before) res = exfat_update_dir_size(dp);
    }
    // The directory is at its largest size or the fixed root is full.
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// Returns the next listed entry at or after dp and leaves dp on it, so the caller steps on with
// dir_next before reading again. With volume_label set it looks for the label entry and leaves
// that in fs->dirbuf. A null fno skips the name and details, as when only asking whether anything
// is there.
FRESULT dir_read(DIR* dp, FILINFO* fno, bool volume_label) {
    FATFS* fs = dp->obj.fs;
    // ord is the long-name entry expected next, counting down; 0 means the chain is complete and
    // 0xFF that there is none.
    BYTE ord = 0xFF, sum = 0;
    UINT lfn_len = 0;
    FRESULT res = FR_OK;
    while (res == FR_OK) {
        if (!dp->sect) return FR_NO_FILE;
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[0];
        if (c == 0) {
            // Makes later calls report the end too, without reading the rest.
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (volume_label && c == 0x83) {
                memcpy(fs->dirbuf, e, 32);
                return FR_OK;
            }
            if (!volume_label && c == 0x85) {
                if ((res = exfat_read_set(dp)) != FR_OK) return res;
                if (fno) {
                    const BYTE* d = fs->dirbuf;
                    UINT n = exfat_set_name(fs, fs->lfnbuf);
                    if (!name_is_plain(fs->lfnbuf, n)) {  // no short name to fall back on
                        res = dir_next(dp, false);
                        continue;
                    }
                    // Keeps the read-only, hidden, system, directory and archive bits.
                    fno->fattrib = (BYTE)(ld16(d + 4) & 0x37);
                    fno->fsize = fno->fattrib & AM_DIR ? 0 : ld64(d + 56);
                    fno->ftime = ld16(d + 12);
                    fno->fdate = ld16(d + 14);
                    fno->altname[0] = 0;
                    if (!utf16_to_utf8(fs->lfnbuf, n, fno->fname, sizeof fno->fname)) strcpy(fno->fname, "?");
                }
                return FR_OK;
            }
        } else {
            BYTE a = e[11] & 0x3F;
            if (c == 0xE5) {
                ord = 0xFF;
            } else if (a == kAttrLfn) {
                // Long names are stored last piece first, and 0x40 marks that first entry. Its
                // number gives the count still to come and its checksum must recur in the others.
                if (c & 0x40) {
                    ord = c & 0x1F;
                    sum = e[13];
                    lfn_len = 0;
                    dp->blk_ofs = dp->dptr;
                    if (ord == 0 || ord > 20) ord = 0xFF;
                } else if (ord == 0xFF || c != ord || e[13] != sum) {
                    ord = 0xFF;
                }
                if (ord != 0xFF) {
                    for (UINT k = 0; k < 13; k++) {
                        WCHAR w = ld16(e + kLfnOffsets[k]);
                        UINT idx = (ord - 1) * 13 + k;
                        if (c & 0x40) {
                            // The length comes from the first entry met. For a 15-unit name that
                            // is entry 2, where the zero is at k = 2, so idx = 13 + 2 = 15. With
                            // no zero the piece is full and the name ends with it.
                            if (w == 0 && lfn_len == 0) lfn_len = idx;
                            if (k == 12 && lfn_len == 0) lfn_len = idx + 1;
                        }
                        if (idx < FF_MAX_LFN && (lfn_len == 0 || idx < lfn_len)) fs->lfnbuf[idx] = w;
                    }
                    if (lfn_len == 0 || lfn_len > FF_MAX_LFN) ord = 0xFF;
                    else ord--;
                }
            } else if (volume_label) {
                if (a & kAttrVolume) {
                    memcpy(fs->dirbuf, e, 32);
                    return FR_OK;
                }
                ord = 0xFF;
            } else if ((a & kAttrVolume) || c == '.') {
                ord = 0xFF;
            } else {
                // The checksum ties the long name to this short entry. A system that knows only
                // short names may have replaced the entry and left the long pieces behind.
                bool chain = ord == 0 && sum == sfn_checksum(e);
                if (!chain) dp->blk_ofs = dp->dptr;
                // A long name that would change a path is dropped for the short
                // one; a short name that would is not listed at all. Either way
                // the entry still counts (a directory holding it is not empty).
                bool has_lfn = chain && name_is_plain(fs->lfnbuf, lfn_len);
                if (fno && !has_lfn && !sfn_is_plain(e)) {
                    ord = 0xFF;
                    res = dir_next(dp, false);
                    continue;
                }
                if (fno) {
                    fno->fattrib = a & 0x37;
                    fno->fsize = a & AM_DIR ? 0 : ld32(e + 28);
                    fno->ftime = ld16(e + 22);
                    fno->fdate = ld16(e + 24);
                    sfn_to_alt(e, fno->altname);
                    UINT n = has_lfn ? lfn_len : sfn_to_name(e, fs->lfnbuf);
                    if (!utf16_to_utf8(fs->lfnbuf, n, fno->fname, sizeof fno->fname)) strcpy(fno->fname, "?");
                }
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
    }
    return res;
}

// Looks for the n units in fs->lfnbuf, ignoring case. On success dp is on the entry, or the last
// one of an exFAT set, blk_ofs is on the first, and for exFAT the set is in fs->dirbuf, ready for
// load_object. lfnbuf is left alone, so dir_register can use the name after FR_NO_FILE.
FRESULT dir_find(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* name = fs->lfnbuf;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        // The stored hash folds with the volume's own up-case table, which may
        // cover scripts ours does not; so names are compared, not hashes.
        while (res == FR_OK) {
            if (!dp->sect) return FR_NO_FILE;
            if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
            const BYTE* e = dir_entry(dp);
            if (e[0] == 0) return FR_NO_FILE;
            if (e[0] == 0x85) {
                if ((res = exfat_read_set(dp)) != FR_OK) return res;
                const BYTE* d = fs->dirbuf;
                if (d[35] == n) {
                    bool same = true;
                    for (UINT i = 0; same && i < n; i++)
                        same = upcase(ld16(d + 64 + (i / 15) * 32 + 2 + (i % 15) * 2)) == upcase(name[i]);
                    if (same) return FR_OK;
                }
            }
            res = dir_next(dp, false);
        }
        return res;
    }
    BYTE fn[11];
    bool is_sfn = exact_sfn(name, n, fn);
    BYTE ord = 0xFF, sum = 0;
    bool match = false;
    while (res == FR_OK) {
        if (!dp->sect) return FR_NO_FILE;
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[0], a = e[11] & 0x3F;
        if (c == 0) return FR_NO_FILE;
        if (c == 0xE5 || ((a & kAttrVolume) && a != kAttrLfn)) {
            ord = 0xFF;
        } else if (a == kAttrLfn) {
            if (c & 0x40) {
                ord = c & 0x1F;
                sum = e[13];
                dp->blk_ofs = dp->dptr;
                // The number of pieces must be exactly what n units need: a 15-unit name takes 2,
                // since 13 < 15 and 26 >= 15. Other chains are dropped without comparing.
                match = ord != 0 && ord <= 20 && (DWORD)(ord - 1) * 13 < n && (DWORD)ord * 13 >= n;
                if (!match) ord = 0xFF;
            } else if (ord == 0xFF || c != ord || e[13] != sum) {
                ord = 0xFF;
            }
            if (ord != 0xFF) {
                for (UINT k = 0; match && k < 13; k++) {
                    WCHAR w = ld16(e + kLfnOffsets[k]);
                    UINT idx = (ord - 1) * 13 + k;
                    if (idx < n) match = upcase(w) == upcase(name[idx]);
                    else if (idx == n) match = w == 0;
                }
                ord--;
            }
        } else {
            bool chain = ord == 0 && sum == sfn_checksum(e);
            // The short name is tried even when the long one differs, so a file can be opened by
            // either.
            if ((chain && match) || (is_sfn && memcmp(e, fn, 11) == 0)) {
                // With no long name in front the entry stands alone.
                if (!chain) dp->blk_ofs = dp->dptr;
                return FR_OK;
            }
            ord = 0xFF;
        }
        res = dir_next(dp, false);
    }
    return res;
}

// Adds an entry for the name in fs->lfnbuf and leaves dp on its last entry with blk_ofs on its
// first, so load_object can follow directly. The changes are in the window; the caller has to sync
// them.
FRESULT dir_register(DIR* dp, UINT n, BYTE attr, const FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        // The two leading entries plus one per 15 units started: 15 units make 3 entries, 16 make
        // 4.
        UINT count = 2 + (n + 14) / 15;
        DWORD start = 0;
        if ((res = dir_alloc(dp, count, &start)) != FR_OK) return res;
        WORD hash;
        if ((res = exfat_volume_name_hash(fs, n, &hash)) != FR_OK) return res;
        BYTE* d = fs->dirbuf;
        memset(d, 0, count * 32);
        DWORD now = get_fattime();
        d[0] = 0x85;
        d[1] = (BYTE)(count - 1);
        st16(d + 4, attr);
        st32(d + 8, now);
        st32(d + 12, now);
        st32(d + 16, now);
        BYTE* s = d + 32;
        s[0] = 0xC0;
        // Bit 0 says the object has clusters, bit 1 that they lie in a row. A new file without a
        // cluster has neither.
        s[1] = (BYTE)((obj->sclust ? 1 : 0) | (obj->sclust && obj->stat == kStatContiguous ? 2 : 0));
        s[3] = (BYTE)n;
        st16(s + 4, hash);
        st64(s + 8, obj->objsize);
        st32(s + 20, obj->sclust);
        st64(s + 24, obj->objsize);
        for (UINT i = 0; i < n; i++) {
            BYTE* ne = d + 64 + (i / 15) * 32;
            ne[0] = 0xC1;
            st16(ne + 2 + (i % 15) * 2, fs->lfnbuf[i]);
        }
        // Computed last, because it covers the set built above.
        st16(d + 2, exfat_set_checksum(d, count));
        dp->blk_ofs = start;
        return write_entries(dp, start, d, count);
    }

    BYTE fn[11];
    UINT nlfn = 0;
    // Lower case forces a long name too: "README.TXT" needs a single entry, while "readme.txt"
    // gets a long one plus README~1.TXT.
    if (!exact_sfn(fs->lfnbuf, n, fn) || has_lower(fs->lfnbuf, n)) {
        nlfn = (n + 12) / 13;
        BYTE basis[11];
        sfn_basis(fs->lfnbuf, n, basis);
        WORD hash = exfat_name_hash(fs->lfnbuf, n);
        bool exists = true;
        for (DWORD seq = 1; exists; seq++) {
            if (seq > 999999) return FR_DENIED;
            // The hash shifts with seq, so a collision changes the hex digits as well as the
            // number.
            apply_tail(fn, basis, seq, (WORD)(hash + seq));
            if ((res = sfn_exists(dp, fn, &exists)) != FR_OK) return res;
        }
    }
    DWORD start = 0;
    if ((res = dir_alloc(dp, nlfn + 1, &start)) != FR_OK) return res;
    BYTE sum = sfn_checksum(fn);
    // sfn_exists and dir_alloc have moved dp, so go back to the first entry of the run.
    if ((res = dir_sdi(dp, start)) != FR_OK) return res;
    for (UINT ord = nlfn; ord >= 1; ord--) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        BYTE* e = dir_entry(dp);
        memset(e, 0, 32);
        // The highest piece goes first and carries 0x40, the order dir_read and dir_find expect.
        e[0] = (BYTE)(ord | (ord == nlfn ? 0x40 : 0));
        e[11] = kAttrLfn;
        e[13] = sum;
        for (UINT k = 0; k < 13; k++) {
            UINT idx = (ord - 1) * 13 + k;
            // Name, then one zero, then 0xFFFF to the end of the piece. A 15-unit name puts the
            // zero at idx 15 and fills 16 to 25; a 13-unit name has neither.
            WCHAR w = idx < n ? fs->lfnbuf[idx] : idx == n ? 0 : 0xFFFF;
            st16(e + kLfnOffsets[k], w);
        }
        fs->wflag = 1;
        if ((res = dir_next(dp, false)) != FR_OK) return res;
    }
    if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
    BYTE* e = dir_entry(dp);
    memset(e, 0, 32);
    memcpy(e, fn, 11);
    e[11] = attr;
    // The date is in the upper half and the time in the lower.
    DWORD now = get_fattime();
    st16(e + 14, (WORD)now);
    st16(e + 16, (WORD)(now >> 16));
    st16(e + 18, (WORD)(now >> 16));
    st16(e + 22, (WORD)now);
    st16(e + 24, (WORD)(now >> 16));
    set_entry_cluster(fs, e, obj->sclust);
    st32(e + 28, (DWORD)obj->objsize);
    fs->wflag = 1;
    dp->blk_ofs = start;
    return FR_OK;
}

// Marks the entries from blk_ofs to the current one as free, so dp must come straight from a find,
// read or register. The object's clusters are not freed here.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    // Taken before dir_sdi moves dp.
    DWORD last = dp->dptr;
    DWORD first = dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs;
    FRESULT res = dir_sdi(dp, first);
    while (res == FR_OK) {
        if (!dp->sect) return FR_INT_ERR;
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        BYTE* e = dir_entry(dp);
        if (fs->fs_type == FS_EXFAT) e[0] &= 0x7F;
        else e[0] = 0xE5;
        fs->wflag = 1;
        if (dp->dptr >= last) return FR_OK;
        res = dir_next(dp, false);
    }
    return res;
}

// The upper half is read on FAT32 only; on FAT12/16 those bytes are not part of the cluster
// number.
DWORD entry_cluster(const FATFS* fs, const BYTE* e) {
    DWORD c = ld16(e + 26);
    if (fs->fs_type == FS_FAT32) c |= (DWORD)ld16(e + 20) << 16;
    return c;
}

void set_entry_cluster(const FATFS* fs, BYTE* e, DWORD clst) {
    st16(e + 26, (WORD)clst);
    if (fs->fs_type == FS_FAT32) st16(e + 20, (WORD)(clst >> 16));
}

// Fills obj from the entry dp is on and refuses values that can't be right. For exFAT it reads
// fs->dirbuf and otherwise the window, so nothing may use either between finding the entry and
// this call.
FRESULT load_object(DIR* dp, FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    memset(obj, 0, sizeof *obj);
    obj->fs = fs;
    obj->id = fs->id;
    if (fs->fs_type == FS_EXFAT) {
        const BYTE* d = fs->dirbuf;
        obj->attr = (BYTE)ld16(d + 4);
        const BYTE* s = d + 32;
        obj->stat = s[1] & 2 ? kStatContiguous : 0;
        obj->sclust = s[1] & 1 ? ld32(s + 20) : 0;
        obj->objsize = ld64(s + 24);
        obj->valid = ld64(s + 8);
        // No object is larger than the cluster heap.
        if (obj->valid > obj->objsize || obj->objsize > (QWORD)(fs->n_fatent - 2) * cluster_bytes(fs)) return FR_INT_ERR;
        obj->c_scl = dp->obj.sclust;
        // The parent's size and state share one word. A directory's size is a multiple of the
        // cluster size, so its low byte is 0 and free for stat; seek_set takes the two apart
        // again.
        obj->c_size = (DWORD)(dp->obj.objsize & ~(QWORD)0xFF) | dp->obj.stat;
        obj->c_ofs = dp->blk_ofs;
        if (obj->stat == kStatContiguous) {
            obj->n_cont = clusters_for(fs, obj->objsize);
            if (obj->sclust && obj->n_cont == 0) obj->n_cont = 1;  // an empty file that kept its cluster
            if (obj->sclust && (QWORD)obj->sclust + obj->n_cont > fs->n_fatent) return FR_INT_ERR;
        }
        if (obj->sclust == 0 && obj->objsize) return FR_INT_ERR;
        // Also keeps the size in 32 bits with a zero low byte, which packing it into c_size relies
        // on.
        if ((obj->attr & AM_DIR) && (obj->objsize % cluster_bytes(fs) || obj->objsize > kMaxDirExfat)) return FR_INT_ERR;
    } else {
        const BYTE* e = dir_entry(dp);
        obj->attr = e[11];
        obj->sclust = entry_cluster(fs, e);
        obj->objsize = obj->attr & AM_DIR ? 0 : ld32(e + 28);
        obj->valid = obj->objsize;
        // dir_sdi would take cluster 0 for the fixed root on FAT12/16 and list the wrong
        // directory.
        if ((obj->attr & AM_DIR) && obj->sclust == 0) return FR_INT_ERR;
        if (obj->sclust == 0 && obj->objsize) return FR_INT_ERR;
    }
    // Cluster numbers start at 2.
    if (obj->sclust && (obj->sclust < 2 || obj->sclust >= fs->n_fatent)) return FR_INT_ERR;
    return FR_OK;
}

namespace {

// A DIR over the directory that holds an exFAT object's entry set.
FRESULT seek_set(FATFS* fs, const FFOBJID* obj, DIR* d) {
    FFOBJID parent{};
    parent.sclust = obj->c_scl;
    parent.stat = (BYTE)(obj->c_size & 0xFF);
    parent.objsize = obj->c_size & ~0xFFu;
    parent.n_cont = clusters_for(fs, parent.objsize);
    parent.attr = AM_DIR;
    open_object_dir(d, fs, &parent);
    return dir_sdi(d, obj->c_ofs);
}

}  // namespace

FRESULT exfat_load_set(FATFS* fs, const FFOBJID* obj) {
    DIR d;
    FRESULT res = seek_set(fs, obj, &d);
    if (res != FR_OK) return res;
    if (!d.sect) return FR_INT_ERR;
    if ((res = move_window(fs, d.sect)) != FR_OK) return res;
    // The stored place no longer holds the start of a set in use.
    if (dir_entry(&d)[0] != 0x85) return FR_INT_ERR;
    return exfat_read_set(&d);
}

// Writes fs->dirbuf back over the object's set. It must still hold what exfat_load_set read for
// the same object, since the count is taken from it.
FRESULT exfat_store_set(FATFS* fs, const FFOBJID* obj) {
    UINT count = (UINT)fs->dirbuf[1] + 1;
    st16(fs->dirbuf + 2, exfat_set_checksum(fs->dirbuf, count));
    DIR d;
    FRESULT res = seek_set(fs, obj, &d);
    if (res != FR_OK) return res;
    return write_entries(&d, obj->c_ofs, fs->dirbuf, count);
}

// On FR_NO_FILE dp is open on the directory where the last name would go, and that name is still
// in fs->lfnbuf with length *n, so f_open can create it. A missing name earlier in the path gives
// FR_NO_PATH.
FRESULT follow_path(DIR* dp, const TCHAR* path, UINT* n, bool* is_root) {
    FATFS* fs = dp->obj.fs;
    *is_root = false;
    *n = 0;
    while (*path == '/' || *path == '\\') path++;
    open_object_dir(dp, fs, nullptr);
    // The root has no entry of its own, so there is nothing to find or load.
    if (*path == 0) {
        *is_root = true;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = take_name(fs, &path, n);
        if (res != FR_OK) return res;
        bool last = *path == 0;
        res = dir_find(dp, *n);
        if (res == FR_NO_FILE) return last ? FR_NO_FILE : FR_NO_PATH;
        if (res != FR_OK || last) return res;
        FFOBJID sub;
        if ((res = load_object(dp, &sub)) != FR_OK) return res;
        if (!(sub.attr & AM_DIR)) return FR_NO_PATH;
        // sub carries the place of the directory's own entry along, which exfat_update_dir_size
        // needs if the directory grows.
        open_object_dir(dp, fs, &sub);
    }
}

}  // namespace ffi
