// Files: open/create, read, write, seek (growing a file open for writing),
// truncate, and writing the size and first cluster back to the entry.
#include "ff_internal.h"

using namespace ffi;

namespace {

// The file's one-sector buffer is written only when changed. The flag is cleared after the write,
// so a failed one leaves the sector marked.
FRESULT flush_buf(FIL* fp) {
    if (!(fp->flag & kFileDirtyBuf)) return FR_OK;
    if (disk_write(fp->obj.fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
    fp->flag &= (BYTE)~kFileDirtyBuf;
    return FR_OK;
}

// An open file without a sticky error, opened with the access `need` asks for.
FRESULT usable(FIL* fp, BYTE need, FATFS** fs) {
    FRESULT res = validate(&fp->obj, fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    return (fp->flag & need) == need ? FR_OK : FR_DENIED;
}

// Makes the error stick: usable then returns it for later reads, writes, seeks and truncates. The
// pointer, cluster and buffer may not agree after a failure.
FRESULT fail(FIL* fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

// A valid chain never comes back to a cluster, so meeting the marked one
// again is a loop. The mark moves at doubling distances (Brent), which finds
// a loop within a few turns of it at the cost of one compare a step.
void loop_reset(FIL* fp, DWORD first) {
    fp->loop_mark = first;
    fp->loop_steps = 0;
    fp->loop_span = 1;
}

// next is the cluster just entered. Along A, B, C, D the mark moves to B after one step, to D
// after two more, then after four.
FRESULT loop_step(FIL* fp, DWORD next) {
    if (next == fp->loop_mark) return FR_INT_ERR;
    if (++fp->loop_steps == fp->loop_span) {
        fp->loop_mark = next;
        fp->loop_steps = 0;
        fp->loop_span *= 2;
    }
    return FR_OK;
}

// The sector holding byte fptr, moving to the next cluster at a boundary.
// fp->clust is the cluster holding byte fptr-1 (0 while fptr is 0).
FRESULT locate(FIL* fp, bool grow, LBA_t* sect) {
    FATFS* fs = fp->obj.fs;
    DWORD bcs = cluster_bytes(fs);
    if (fp->fptr % bcs == 0) {
        DWORD clst;
        FRESULT res;
        if (fp->fptr == 0) {
            clst = fp->obj.sclust;
            if (clst == 0) {
                if (!grow) return FR_INT_ERR;
                // An empty file has no cluster until something is written.
                if ((res = stretch_chain(&fp->obj, 0, &clst)) != FR_OK) return res;
            }
            loop_reset(fp, clst);
        } else {
            if ((res = next_cluster(&fp->obj, fp->clust, &clst)) != FR_OK) return res;
            if (clst == kEnd) {
                if (!grow) return FR_INT_ERR;
                if ((res = stretch_chain(&fp->obj, fp->clust, &clst)) != FR_OK) return res;
            }
            if ((res = loop_step(fp, clst)) != FR_OK) return res;
        }
        fp->clust = clst;
    }
    LBA_t s = clust2sect(fs, fp->clust);
    if (s == 0) return FR_INT_ERR;
    *sect = s + (LBA_t)(fp->fptr % bcs / kSector);
    return FR_OK;
}

// Stretches a direct transfer over the clusters that follow the current one
// on the disk, so a long read or write is one disk call instead of one per
// cluster. Only whole clusters are added; fp->clust ends on the last one.
FRESULT extend_run(FIL* fp, UINT remaining_bytes, bool grow, UINT* cc) {
    FATFS* fs = fp->obj.fs;
    DWORD bcs = cluster_bytes(fs);
    while ((QWORD)*cc * kSector + bcs <= remaining_bytes && *cc + fs->csize <= 0xFFFF) {
        DWORD nxt;
        FRESULT res = next_cluster(&fp->obj, fp->clust, &nxt);
        if (res != FR_OK) return res;
        if (nxt == kEnd) {
            if (!grow) return FR_OK;
            res = stretch_chain(&fp->obj, fp->clust, &nxt);
            if (res == FR_DENIED) return FR_OK;  // the caller finds the volume full on its next step
            if (res != FR_OK) return res;
        }
        if (nxt != fp->clust + 1) return FR_OK;  // linked; the next step follows it
        if ((res = loop_step(fp, nxt)) != FR_OK) return res;
        fp->clust = nxt;
        *cc += fs->csize;
    }
    return FR_OK;
}

// keep_last is the last cluster to keep, or 0 to free the whole chain. Sizes are left to the
// caller.
FRESULT truncate_object(FFOBJID* obj, DWORD keep_last) {
    if (obj->sclust == 0) return FR_OK;
    if (keep_last == 0) {
        FRESULT res = remove_chain(obj, obj->sclust, 0);
        obj->sclust = 0;
        // With no clusters left, the next allocation starts from a clean state.
        obj->stat = 0;
        obj->n_cont = 0;
        return res;
    }
    DWORD nxt;
    FRESULT res = next_cluster(obj, keep_last, &nxt);
    if (res != FR_OK || nxt == kEnd) return res;
    return remove_chain(obj, nxt, keep_last);
}

// Writes size, first cluster and flags of the object into its entry.
FRESULT store_entry(FIL* fp) {
    FATFS* fs = fp->obj.fs;
    FRESULT res;
    DWORD now = get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        if ((res = exfat_load_set(fs, &fp->obj)) != FR_OK) return res;
        BYTE* d = fs->dirbuf;
        st16(d + 4, (WORD)(ld16(d + 4) | AM_ARC));
        st32(d + 12, now);
        // The finer part of the modification time, which now doesn't supply.
        d[21] = 0;
        BYTE* s = d + 32;
        s[1] = (BYTE)((s[1] & ~3) | (fp->obj.sclust ? 1 : 0) |
                      (fp->obj.sclust && fp->obj.stat == kStatContiguous ? 2 : 0));
        st64(s + 8, fp->obj.valid);
        st32(s + 20, fp->obj.sclust);
        st64(s + 24, fp->obj.objsize);
        return exfat_store_set(fs, &fp->obj);
    }
    // The place was noted at open; the window has usually moved since, so the sector is loaded
    // again.
    if ((res = move_window(fs, fp->dir_sect)) != FR_OK) return res;
    BYTE* e = fs->win + fp->dir_ofs;
    e[11] |= AM_ARC;
    set_entry_cluster(fs, e, fp->obj.sclust);
    st32(e + 28, (DWORD)fp->obj.objsize);
    st16(e + 22, (WORD)now);
    st16(e + 24, (WORD)(now >> 16));
    st16(e + 18, (WORD)(now >> 16));
    fs->wflag = 1;
    return FR_OK;
}

// exFAT: data written past the valid length first gets zeros in between,
// so the gap never shows what the clusters held before.
FRESULT fill_to_pointer(FIL* fp) {
    static const BYTE zeros[kSector] = {};
    FSIZE_t target = fp->fptr;
    // Seeking to the valid length first means the f_write calls below start exactly there and
    // don't come back here.
    FRESULT res = f_lseek(fp, fp->obj.valid);
    while (res == FR_OK && fp->fptr < target) {
        UINT n = target - fp->fptr < kSector ? (UINT)(target - fp->fptr) : kSector, bw;
        res = f_write(fp, zeros, n, &bw);
        // A short write means the volume is full, and the data after the gap can't be placed.
        if (res == FR_OK && bw != n) res = FR_DENIED;
    }
    return res;
}

}  // namespace

// Resolves the path, creates or loads the entry, then sets up fp.
extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    // A call that fails early leaves fp unusable instead of with an old volume pointer.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_APPEND;
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) return res;
    DIR dj;
    dj.obj.fs = fs;
    UINT n;
    bool is_root;
    res = follow_path(&dj, path, &n, &is_root);
    if (res == FR_OK && is_root) return FR_INVALID_NAME;
    FFOBJID obj{};
    obj.fs = fs;
    bool fresh = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            // obj is still empty, so the new entry has no cluster and size 0.
            if ((res = dir_register(&dj, n, AM_ARC, &obj)) != FR_OK) return res;
            fresh = true;
        } else if (res == FR_OK) {
            if ((res = load_object(&dj, &obj)) != FR_OK) return res;
            if (obj.attr & (AM_RDO | AM_DIR)) return FR_DENIED;
            if (mode & FA_CREATE_NEW) return FR_EXIST;
        } else {
            return res;
        }
    } else {
        if (res != FR_OK) return res;
        if ((res = load_object(&dj, &obj)) != FR_OK) return res;
        if (obj.attr & AM_DIR) return FR_NO_FILE;
        if ((mode & FA_WRITE) && (obj.attr & AM_RDO)) return FR_DENIED;
    }
    // dir_register left dj on the new entry, so it loads like one that was found.
    if (fresh && (res = load_object(&dj, &obj)) != FR_OK) return res;
    fp->obj = obj;
    // For FAT this is where store_entry finds the entry again; exFAT uses the c_ fields instead.
    fp->dir_sect = dj.sect;
    fp->dir_ofs = dj.dptr % kSector;
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    // A file without a cluster is already empty, as load_object refuses a size without one.
    if (!fresh && (mode & FA_CREATE_ALWAYS) && obj.sclust) {
        if ((res = truncate_object(&fp->obj, 0)) != FR_OK) return res;
        fp->obj.objsize = 0;
        fp->obj.valid = 0;
        fp->flag |= kFileWritten;
        if ((res = store_entry(fp)) != FR_OK) return res;
        // The freed clusters may be given to another file, so the emptied entry goes to disk now
        // and not at close.
        if ((res = sync_fs(fs)) != FR_OK) return res;
        fp->flag &= (BYTE)~kFileWritten;
    }
    if (fresh && (res = sync_fs(fs)) != FR_OK) return res;
    // Compared as a whole, because in FatFs this mode contains the FA_OPEN_ALWAYS bit.
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->obj.objsize) {
        if ((res = f_lseek(fp, fp->obj.objsize)) != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    FATFS* fs;
    *br = 0;
    FRESULT res = usable(fp, FA_READ, &fs);
    if (res != FR_OK) return res;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    // A read stops at the end of the file with FR_OK, and *br shows the shorter count.
    if ((FSIZE_t)btr > fp->obj.objsize - fp->fptr) btr = (UINT)(fp->obj.objsize - fp->fptr);
    BYTE* out = (BYTE*)buff;
    while (btr) {
        LBA_t sect;
        if ((res = locate(fp, false, &sect)) != FR_OK) return fail(fp, res);
        UINT in_sect = (UINT)(fp->fptr % kSector);
        UINT csect = (UINT)(fp->fptr % cluster_bytes(fs) / kSector);
        UINT n;
        // Bytes left to read that are valid. Past the valid length the subtraction wraps, but the
        // branch for that case doesn't use step.
        UINT step = fp->obj.valid - fp->fptr < btr ? (UINT)(fp->obj.valid - fp->fptr) : btr;
        if (fp->fptr >= fp->obj.valid) {  // past the valid data: zeros, cluster by cluster
            // Stops at the cluster end so that locate runs at each boundary and fp->clust keeps
            // up.
            n = (UINT)(cluster_bytes(fs) - fp->fptr % cluster_bytes(fs));
            if (n > btr) n = btr;
            memset(out, 0, n);
        } else if (in_sect == 0 && step >= kSector) {
            UINT cc = step / kSector;
            // The request reaches the end of this cluster, so take the rest of it and try to go on
            // into the next ones.
            if (csect + cc >= fs->csize) {
                cc = fs->csize - csect;
                if ((res = extend_run(fp, step, false, &cc)) != FR_OK) return fail(fp, res);
            }
            if (disk_read(fs->pdrv, out, sect, cc) != RES_OK) return fail(fp, FR_DISK_ERR);
            // The buffer is newer than the disk for its sector, so its copy replaces what was just
            // read.
            if ((fp->flag & kFileDirtyBuf) && fp->sect >= sect && fp->sect - sect < cc)
                memcpy(out + (fp->sect - sect) * kSector, fp->buf, kSector);
            n = cc * kSector;
        } else {
            if (fp->sect != sect) {
                if ((res = flush_buf(fp)) != FR_OK) return fail(fp, res);
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) {
                    // The buffer contents are unknown after a failed read, so it must not pass for
                    // any sector.
                    fp->sect = 0;
                    return fail(fp, FR_DISK_ERR);
                }
                fp->sect = sect;
            }
            n = kSector - in_sect;
            if (n > step) n = step;
            memcpy(out, fp->buf + in_sect, n);
        }
        out += n;
        btr -= n;
        *br += n;
        fp->fptr += n;
    }
    return FR_OK;
}

extern "C" FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    FATFS* fs;
    *bw = 0;
    FRESULT res = usable(fp, FA_WRITE, &fs);
    if (res != FR_OK) return res;
    // A FAT size field holds 32 bits. From 0xFFFFFF00 a write of 0x200 bytes is cut to 0xFF and
    // still returns FR_OK, so the caller compares *bw.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFF) btw = (UINT)(0xFFFFFFFF - fp->fptr);
    // Before any new data, so that valid can then simply follow fptr.
    if (btw && fp->fptr > fp->obj.valid && (res = fill_to_pointer(fp)) != FR_OK) return res;
    const BYTE* in = (const BYTE*)buff;
    while (btw) {
        LBA_t sect;
        res = locate(fp, true, &sect);
        if (res == FR_DENIED) break;  // volume full: what fitted is written
        if (res != FR_OK) return fail(fp, res);
        UINT in_sect = (UINT)(fp->fptr % kSector);
        UINT csect = (UINT)(fp->fptr % cluster_bytes(fs) / kSector);
        UINT n;
        if (in_sect == 0 && btw >= kSector) {
            UINT cc = btw / kSector;
            if (csect + cc >= fs->csize) {
                cc = fs->csize - csect;
                if ((res = extend_run(fp, btw, true, &cc)) != FR_OK) return fail(fp, res);
            }
            if (disk_write(fs->pdrv, in, sect, cc) != RES_OK) return fail(fp, FR_DISK_ERR);
            // The buffered sector was overwritten on disk. Take the new data and drop the dirty
            // flag, or a later flush would put the old sector back.
            if (fp->sect >= sect && fp->sect - sect < cc) {
                memcpy(fp->buf, in + (fp->sect - sect) * kSector, kSector);
                fp->flag &= (BYTE)~kFileDirtyBuf;
            }
            n = cc * kSector;
        } else {
            if (fp->sect != sect) {
                if ((res = flush_buf(fp)) != FR_OK) return fail(fp, res);
                // The sector already holds bytes of the file that must survive. A fresh sector at
                // the end starts as zeros, so no old disk contents are written with it.
                if (fp->fptr < fp->obj.objsize || in_sect != 0) {
                    if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) {
                        fp->sect = 0;
                        return fail(fp, FR_DISK_ERR);
                    }
                } else {
                    memset(fp->buf, 0, kSector);
                }
                fp->sect = sect;
            }
            n = kSector - in_sect;
            if (n > btw) n = btw;
            memcpy(fp->buf + in_sect, in, n);
            fp->flag |= kFileDirtyBuf;
        }
        in += n;
        btw -= n;
        *bw += n;
        fp->fptr += n;
        // Updated step by step, so after an error or a full volume the sizes match what was taken
        // in.
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        if (fp->fptr > fp->obj.valid) fp->obj.valid = fp->fptr;
        fp->flag |= kFileWritten;
    }
    return FR_OK;
}

extern "C" FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    // Not usable(): a file with a sticky error may still try to save what it has.
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if ((res = flush_buf(fp)) != FR_OK) return fail(fp, res);
    if (fp->flag & kFileWritten) {
        // A file we changed leaves with its whole length valid: some readers
        // ignore the valid length and would show what the clusters held.
        if (fp->obj.valid < fp->obj.objsize) {
            FSIZE_t keep = fp->fptr;
            // fill_to_pointer writes zeros up to fptr, so go to the end first. The caller's
            // position is put back afterwards, and the last zeros may still be in the buffer,
            // hence the second flush.
            if ((res = f_lseek(fp, fp->obj.objsize)) != FR_OK || (res = fill_to_pointer(fp)) != FR_OK ||
                (res = f_lseek(fp, keep)) != FR_OK || (res = flush_buf(fp)) != FR_OK)
                return fail(fp, res);
        }
        if ((res = store_entry(fp)) != FR_OK) return fail(fp, res);
        fp->flag &= (BYTE)~kFileWritten;
    }
    res = sync_fs(fs);
    return res == FR_OK ? res : fail(fp, res);
}

extern "C" FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    // A sync that fails stores its code in fp->err, so the file is closed in that case too.
    if (res == FR_OK || res == (FRESULT)fp->err) fp->obj.fs = nullptr;
    return res;
}

// Past the end a file open for writing grows and one open for reading stops at its size. The
// buffer is not flushed; its sector number lets the next read or write deal with it.
extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = usable(fp, 0, &fs);
    if (res != FR_OK) return res;
    bool grow = fp->flag & FA_WRITE;
    if (ofs > fp->obj.objsize && !grow) ofs = fp->obj.objsize;
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFF) ofs = 0xFFFFFFFF;
    DWORD bcs = cluster_bytes(fs);
    FSIZE_t old = fp->fptr;
    if (ofs == 0) {
        fp->fptr = 0;
        // locate begins again from the first cluster when fptr is 0.
        fp->clust = 0;
        return FR_OK;
    }
    // Walk from the current cluster when the target lies ahead of it.
    FSIZE_t pos;
    DWORD clst;
    // fp->clust holds byte fptr - 1, hence the - 1 on both sides. With 4096-byte clusters, 4096
    // still belongs to the first cluster, so a seek from there to 5000 starts in it and takes one
    // step.
    if (old > 0 && (ofs - 1) / bcs >= (old - 1) / bcs) {
        pos = (old - 1) / bcs * bcs;
        clst = fp->clust;
    } else {
        pos = 0;
        clst = fp->obj.sclust;
        if (clst == 0) {
            if (!grow) return fail(fp, FR_INT_ERR);
            res = stretch_chain(&fp->obj, 0, &clst);
            if (res == FR_DENIED) {
                // Full volume and no cluster at all: the result is FR_OK with the pointer at 0, so
                // the caller has to check where it ended up.
                fp->fptr = 0;
                fp->clust = 0;
                return FR_OK;
            }
            if (res != FR_OK) return fail(fp, res);
        }
        loop_reset(fp, clst);
    }
    // Strictly less, so a target on a boundary stays in the cluster before it, as locate expects.
    while (pos + bcs < ofs) {
        DWORD nxt;
        if ((res = next_cluster(&fp->obj, clst, &nxt)) != FR_OK) return fail(fp, res);
        if (nxt == kEnd) {
            if (!grow) return fail(fp, FR_INT_ERR);
            res = stretch_chain(&fp->obj, clst, &nxt);
            if (res == FR_DENIED) {  // volume full: stop at the last whole cluster
                ofs = pos + bcs;
                break;
            }
            if (res != FR_OK) return fail(fp, res);
        }
        if ((res = loop_step(fp, nxt)) != FR_OK) return fail(fp, res);
        clst = nxt;
        pos += bcs;
    }
    // Set only once the walk is done.
    fp->fptr = ofs;
    fp->clust = clst;
    if (ofs > fp->obj.objsize) {
        fp->obj.objsize = ofs;
        if (fs->fs_type != FS_EXFAT) fp->obj.valid = ofs;  // FAT has no such mark: the gap holds what it held
        fp->flag |= kFileWritten;
    }
    return FR_OK;
}

// Cuts the file at the pointer. The entry changes at the next f_sync or f_close.
extern "C" FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = usable(fp, FA_WRITE, &fs);
    if (res != FR_OK) return res;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    if ((res = flush_buf(fp)) != FR_OK) return fail(fp, res);
    // The buffered sector may lie in a cluster about to be freed.
    fp->sect = 0;
    // fp->clust holds the last byte kept, so it is the last cluster to keep, also when fptr is on
    // a boundary.
    if ((res = truncate_object(&fp->obj, fp->fptr ? fp->clust : 0)) != FR_OK) return fail(fp, res);
    if (fp->fptr == 0) fp->clust = 0;
    loop_reset(fp, fp->clust);  // freed clusters may come back to this file
    fp->obj.objsize = fp->fptr;
    if (fp->obj.valid > fp->fptr) fp->obj.valid = fp->fptr;
    fp->flag |= kFileWritten;
    return FR_OK;
}
