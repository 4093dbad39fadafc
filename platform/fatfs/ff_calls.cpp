// Directory listing, stat, unlink, mkdir, free space and volume labels.
#include "ff_internal.h"

using namespace ffi;

namespace {

// The volume and the object a path names; `dj` ends on its entry.
struct Lookup {
    FATFS* fs = nullptr;
    DIR dj{};
    UINT n = 0;
    // The root has no directory entry, so callers test this before they load, read or remove the
    // entry at dj.
    bool is_root = false;
};

// On FR_NO_FILE the volume, dj and n remain usable: f_mkdir registers its new entry with them.
FRESULT lookup(const TCHAR* path, bool write, Lookup* l) {
    FRESULT res = find_volume(&path, &l->fs, write);
    if (res != FR_OK) return res;
    l->dj.obj.fs = l->fs;
    return follow_path(&l->dj, path, &l->n, &l->is_root);
}

FRESULT dir_is_empty(FATFS* fs, const FFOBJID* dirobj) {
    DIR sub;
    open_object_dir(&sub, fs, dirobj);
    FRESULT res = dir_sdi(&sub, 0);
    if (res != FR_OK) return res;
    res = dir_read(&sub, nullptr, false);
    // Inverted on purpose: an entry that reads successfully means the directory is not empty, and
    // running out of entries is the good result.
    if (res == FR_OK) return FR_DENIED;
    return res == FR_NO_FILE ? FR_OK : res;
}

}  // namespace

extern "C" FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    // Cleared first, so that a failed open leaves no volume attached to the handle.
    dp->obj.fs = nullptr;
    Lookup l;
    FRESULT res = lookup(path, false, &l);
    // For a directory to be opened, a missing last name counts as a missing path.
    if (res == FR_NO_FILE) return FR_NO_PATH;
    if (res != FR_OK) return res;
    if (l.is_root) {
        open_object_dir(dp, l.fs, nullptr);
    } else {
        FFOBJID sub;
        if ((res = load_object(&l.dj, &sub)) != FR_OK) return res;
        if (!(sub.attr & AM_DIR)) return FR_NO_PATH;
        open_object_dir(dp, l.fs, &sub);
    }
    res = dir_sdi(dp, 0);
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

extern "C" FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

extern "C" FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK) return res;
    // A null fno rewinds the directory to its start.
    if (!fno) return dir_sdi(dp, 0);
    res = dir_read(dp, fno, false);
    // The end is reported as success with an empty name, so a listing loop stops on fname[0] == 0.
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    // Moves on for the next call. Hitting the end here is no error, since fno already holds a
    // valid entry; the next call reports the end.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

extern "C" FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    Lookup l;
    FRESULT res = lookup(path, false, &l);
    if (res != FR_OK) return res;
    if (l.is_root) return FR_INVALID_NAME;
    // With a null fno the call is a plain existence test.
    if (!fno) return FR_OK;
    if ((res = dir_sdi(&l.dj, l.dj.blk_ofs)) != FR_OK) return res;
    return dir_read(&l.dj, fno, false);
}

extern "C" FRESULT f_unlink(const TCHAR* path) {
    Lookup l;
    FRESULT res = lookup(path, true, &l);
    if (res != FR_OK) return res;
    if (l.is_root) return FR_INVALID_NAME;
    FFOBJID obj;
    // Loaded before the entry is removed, because the start cluster is needed afterwards to free
    // the chain.
    if ((res = load_object(&l.dj, &obj)) != FR_OK) return res;
    if (obj.attr & AM_RDO) return FR_DENIED;
    if (obj.attr & AM_DIR) {
        // dir_is_empty walks with the shared buffers; the entry position in dj stays.
        if ((res = dir_is_empty(l.fs, &obj)) != FR_OK) return res;
    }
    // The entry goes first: if freeing the chain then fails, clusters are lost, but no entry
    // points at freed ones. An object with start cluster 0 has no chain to free.
    if ((res = dir_remove(&l.dj)) != FR_OK) return res;
    if (obj.sclust && (res = remove_chain(&obj, obj.sclust, 0)) != FR_OK) return res;
    return sync_fs(l.fs);
}

extern "C" FRESULT f_mkdir(const TCHAR* path) {
    Lookup l;
    FRESULT res = lookup(path, true, &l);
    if (res == FR_OK) return FR_EXIST;
    // Only FR_NO_FILE lets the creation go on; an existing name was turned away above and other
    // errors are passed back.
    if (res != FR_NO_FILE) return res;
    FATFS* fs = l.fs;
    FFOBJID obj{};
    obj.fs = fs;
    DWORD clst;
    if ((res = stretch_chain(&obj, 0, &clst)) != FR_OK) return res;
    // A zero first byte ends a FAT directory, so old data in the cluster cannot show up as
    // entries.
    if ((res = zero_cluster(fs, clst)) != FR_OK) return res;
    // exFAT stores no "." and ".." entries; it needs the directory's size instead, here one
    // cluster.
    if (fs->fs_type == FS_EXFAT) {
        obj.objsize = cluster_bytes(fs);
    } else {
        if ((res = move_window(fs, clust2sect(fs, clst))) != FR_OK) return res;
        BYTE* e = fs->win;
        DWORD now = get_fattime();
        // Pass 0 writes "." and pass 1 "..". The upper half of now is the date and the lower half
        // the time, stored as creation, access (date only) and modification stamps.
        for (int i = 0; i < 2; i++) {
            BYTE* d = e + 32 * i;
            memset(d, ' ', 11);
            d[0] = '.';
            if (i) d[1] = '.';
            d[11] = AM_DIR;
            st16(d + 14, (WORD)now);
            st16(d + 16, (WORD)(now >> 16));
            st16(d + 18, (WORD)(now >> 16));
            st16(d + 22, (WORD)now);
            st16(d + 24, (WORD)(now >> 16));
        }
        set_entry_cluster(fs, e, clst);
        DWORD parent = l.dj.obj.sclust;
        // The format wants 0 in ".." when the parent is the root, even on FAT32, where the root
        // has a real cluster number.
        if (fs->fs_type == FS_FAT32 && parent == fs->dirbase) parent = 0;
        set_entry_cluster(fs, e + 32, parent);
        fs->wflag = 1;
    }
    res = dir_register(&l.dj, l.n, AM_DIR, &obj);
    if (res != FR_OK) {
        // No entry names the new cluster, so it is given back. Results of the clean-up are ignored
        // to return the original error.
        remove_chain(&obj, clst, 0);
        sync_fs(fs);
        return res;
    }
    return sync_fs(fs);
}

extern "C" FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs, false);
    if (res != FR_OK) return res;
    // The first two FAT entries stand for no cluster, so n_fatent - 2 is the largest possible
    // count. A higher value means the count is unknown, and the FAT is scanned once and the result
    // kept.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n;
        if ((res = count_free(fs, &n)) != FR_OK) return res;
        fs->free_clst = n;
        fs->free_exact = 1;
        fs->fsi_flag = 1;
    }
    if (nclst) *nclst = fs->free_clst;
    if (fatfs) *fatfs = fs;
    return FR_OK;
}

namespace {

// The extended boot signature lies 5 bytes before the label, at 38 or 66.
constexpr UINT kFatLabelOfs[2] = {43, 71};  // FAT12/16, FAT32 boot sectors

// FAT labels are 11 bytes of upper-case ASCII; exFAT ones 11 UTF-16 units.
FRESULT parse_label(FATFS* fs, const TCHAR* s, WCHAR* out, UINT* n) {
    UINT len = 0;
    const BYTE* p = (const BYTE*)s;
    if (fs->fs_type == FS_EXFAT) {
        // An empty label is valid and asks f_setlabel to remove the present one.
        if (!*p) {
            *n = 0;
            return FR_OK;
        }
        // take_name folds into lfnbuf; a label has no separators.
        if (strchr(s, '/') || strchr(s, '\\')) return FR_INVALID_NAME;
        const TCHAR* q = s;
        FRESULT res = take_name(fs, &q, &len);
        if (res != FR_OK) return res;
        if (len > 11) return FR_INVALID_NAME;
        memcpy(out, fs->lfnbuf, len * sizeof(WCHAR));
        *n = len;
        return FR_OK;
    }
    for (; *p; p++) {
        BYTE c = *p;
        if (c < 0x20 || c >= 0x80 || strchr("\"*+,./:;<=>?[\\]|", c)) return FR_INVALID_NAME;
        // Checked before trailing spaces are trimmed, so they count towards the 11 as well.
        if (len >= 11) return FR_INVALID_NAME;
        out[len++] = upcase(c);
    }
    while (len && out[len - 1] == ' ') len--;
    *n = len;
    return FR_OK;
}

// The boot sector and its FAT32 backup carry the label too; checkers compare them.
FRESULT store_boot_label(FATFS* fs, const BYTE* label11) {
    FRESULT res = move_window(fs, fs->volbase);
    if (res != FR_OK) return res;
    UINT ofs = kFatLabelOfs[fs->fs_type == FS_FAT32];
    LBA_t backup = fs->fs_type == FS_FAT32 ? ld16(fs->win + 50) : 0;
    if (fs->win[ofs - 5] == 0x29) {  // extended boot signature: the field exists
        memcpy(fs->win + ofs, label11, 11);
        fs->wflag = 1;
    }
    // The backup's sector number must fall inside the reserved area before the first FAT; 0 means
    // there is no backup.
    if (backup == 0 || backup >= (LBA_t)(fs->fatbase - fs->volbase)) return FR_OK;
    if ((res = move_window(fs, fs->volbase + backup)) != FR_OK) return res;
    // Patched only if it looks like a boot sector with a label field, so other data there is not
    // overwritten.
    if (ld16(fs->win + 510) == 0xAA55 && fs->win[ofs - 5] == 0x29) {
        memcpy(fs->win + ofs, label11, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

}  // namespace

extern "C" FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs, false);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        open_object_dir(&dj, fs, nullptr);
        if ((res = dir_sdi(&dj, 0)) != FR_OK) return res;
        // The last argument asks for the volume label entry; FR_NO_FILE then just means an empty
        // label.
        res = dir_read(&dj, nullptr, true);
        label[0] = 0;
        if (res == FR_OK) {
            const BYTE* d = fs->dirbuf;
            if (fs->fs_type == FS_EXFAT) {
                // Bounds a length read from the card to the size of w.
                UINT n = d[1] > 11 ? 11 : d[1];
                WCHAR w[11];
                for (UINT i = 0; i < n; i++) w[i] = ld16(d + 2 + i * 2);
                // 11 UTF-16 units take at most 33 bytes of UTF-8 plus the terminator, so the
                // caller's buffer needs 34 bytes.
                if (!utf16_to_utf8(w, n, label, 34)) label[0] = 0;
            } else {
                UINT n = 11;
                while (n && d[n - 1] == ' ') n--;
                for (UINT i = 0; i < n; i++) label[i] = d[i] < 0x80 ? (TCHAR)d[i] : '?';
                label[n] = 0;
            }
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    if (vsn) {
        // The serial number sits at byte 100 on exFAT, 67 on FAT32 and 39 on FAT12/16.
        if ((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        *vsn = ld32(fs->win + (fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

extern "C" FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = find_volume(&label, &fs, true);
    if (res != FR_OK) return res;
    WCHAR w[11];
    UINT n;
    // Parsed before anything is changed, so a bad label leaves the volume as it was.
    if ((res = parse_label(fs, label, w, &n)) != FR_OK) return res;
    DIR dj;
    open_object_dir(&dj, fs, nullptr);
    if ((res = dir_sdi(&dj, 0)) != FR_OK) return res;
    res = dir_read(&dj, nullptr, true);
    if (res != FR_OK && res != FR_NO_FILE) return res;
    bool found = res == FR_OK;
    if (!found && n == 0) return sync_fs(fs);
    if (!found) {
        // No label entry exists yet, so one free slot is claimed and dj is moved onto it.
        DWORD start;
        if ((res = dir_alloc(&dj, 1, &start)) != FR_OK) return res;
        if ((res = dir_sdi(&dj, start)) != FR_OK) return res;
    }
    if ((res = move_window(fs, dj.sect)) != FR_OK) return res;
    BYTE* e = dir_entry(&dj);
    BYTE label11[11];
    memset(label11, ' ', 11);
    for (UINT i = 0; i < n && fs->fs_type != FS_EXFAT; i++) label11[i] = (BYTE)w[i];
    if (fs->fs_type == FS_EXFAT) {
        memset(e, 0, 32);
        // 0x83 is a label entry in use; 0x03 is the same type with the in-use bit 0x80 cleared.
        e[0] = n ? 0x83 : 0x03;
        e[1] = (BYTE)n;
        for (UINT i = 0; i < n; i++) st16(e + 2 + i * 2, w[i]);
    } else if (n == 0) {
        // 0xE5 in the first byte marks a FAT entry as deleted.
        e[0] = 0xE5;
    } else {
        memset(e, 0, 32);
        memcpy(e, label11, 11);
        e[11] = 0x08;
        DWORD now = get_fattime();
        st16(e + 22, (WORD)now);
        st16(e + 24, (WORD)(now >> 16));
    }
    fs->wflag = 1;
    if (fs->fs_type != FS_EXFAT) {
        // The boot sector field cannot be absent, so this customary text stands for no label.
        if (n == 0) memcpy(label11, "NO NAME    ", 11);
        if ((res = store_boot_label(fs, label11)) != FR_OK) return res;
    }
    return sync_fs(fs);
}
