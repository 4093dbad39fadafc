// Our FAT12/16/32 and exFAT filesystem layer: the file and directory calls the
// storage backend makes, on volumes reached through the disk interface
// (diskio.h). Built for two volumes, "0:" and "1:", on partitions 1 and 2 of
// physical drive 0; long names up to 255 UTF-16 units, passed as UTF-8;
// 512-byte sectors; no file locking (the caller keeps one writer per file).
//
// The layer never allocates: every buffer it uses lives in the FATFS, FIL and
// DIR objects the caller provides. It is not re-entrant; one thread uses it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;     // UTF-8
typedef DWORD LBA_t;    // 32-bit sector numbers: MBR cards up to 2 TiB
typedef QWORD FSIZE_t;  // exFAT files may pass 4 GiB

#define FF_VOLUMES 2
#define FF_MAX_LFN 255
#define FF_LFN_BUF (FF_MAX_LFN * 3)  // UTF-8 of 255 UTF-16 units
#define FF_SFN_BUF 12
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_FS_EXFAT 1
#define FF_MULTI_PARTITION 1
#define FF_FS_LOCK 0

// Which partition of which physical drive a volume ("0:", "1:") lives on.
// pt 0 means "the whole drive, or the first FAT partition found".
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern const PARTITION VolToPart[FF_VOLUMES];

// Result of every call.
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,             // the disk interface reported an error
    FR_INT_ERR,              // on-disk structures are inconsistent
    FR_NOT_READY,            // the drive does not work
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,               // directory full, volume full, read-only object, non-empty directory
    FR_EXIST,
    FR_INVALID_OBJECT,       // the FIL/DIR is not open or its volume was remounted
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,          // no work area registered for the volume
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FRESULT;

// Filesystem types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// Open modes (f_open).
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Attributes (FILINFO.fattrib).
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

// Format options (MKFS_PARM.fmt); FM_ANY lets the size decide.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08  // no partition table: the volume starts at sector 0

typedef struct {
    BYTE fmt;        // FM_* bits
    BYTE n_fat;      // FAT copies (FAT12/16/32): 1 or 2; 0 = 2 (exFAT always 1)
    UINT align;      // data area alignment in sectors; 0 = from the disk's erase block size
    UINT n_root;     // root directory entries on FAT12/16; 0 = 512
    DWORD au_size;   // cluster size in bytes; 0 = chosen by volume size
} MKFS_PARM;

// A mounted volume. fs_type, csize and n_fatent are read by callers (free
// space); the rest belongs to the layer.
typedef struct {
    BYTE fs_type;      // FS_* or 0 when not mounted
    BYTE pdrv;
    BYTE ldrv;
    BYTE n_fats;
    BYTE wflag;        // win[] differs from the disk
    BYTE fsi_flag;     // FAT32 FSInfo needs writing
    BYTE free_exact;   // free_clst was counted here, not taken from FSInfo
    WORD id;           // mount generation; open objects carry it
    WORD n_rootdir;    // FAT12/16 root directory entries
    DWORD csize;       // sectors per cluster: up to 65536 (exFAT's 32 MiB)
    DWORD last_clst;   // last allocated cluster (allocation hint)
    DWORD free_clst;   // free clusters, 0xFFFFFFFF when unknown
    DWORD n_fatent;    // clusters + 2
    DWORD fsize;       // sectors per FAT (exFAT: FAT length)
    LBA_t volbase;     // first sector of the volume
    LBA_t volsize;     // sectors in the volume
    LBA_t fatbase;
    LBA_t dirbase;     // FAT12/16: root directory sector; FAT32/exFAT: root cluster
    LBA_t database;
    LBA_t bitbase;     // exFAT: allocation bitmap first sector
    LBA_t winsect;     // sector held in win[]
    DWORD bitsize;     // exFAT: bitmap length in bytes
    LBA_t upcase_sect; // exFAT: the volume's up-case table (0: none found)
    DWORD upcase_bytes;
    BYTE win[512];
    WCHAR lfnbuf[FF_MAX_LFN + 1];  // name being matched or built
    BYTE dirbuf[19 * 32];          // exFAT entry set being read or written
} FATFS;

// What identifies an object on its volume; shared by FIL and DIR.
typedef struct {
    FATFS* fs;
    WORD id;          // fs->id at open
    BYTE attr;
    BYTE stat;        // exFAT: 2 = contiguous (NoFatChain), 0 = FAT chain
    DWORD sclust;     // first cluster, 0 if none
    FSIZE_t objsize;
    FSIZE_t valid;    // bytes holding data; exFAT reads the rest as zeros
    DWORD n_cont;     // exFAT: clusters known contiguous from sclust (0 = unknown)
    DWORD c_scl;      // exFAT: containing directory's first cluster
    DWORD c_size;     // exFAT: containing directory's size bits 31-8 | stat
    DWORD c_ofs;      // exFAT: offset of the entry in the containing directory
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;        // FA_* plus internal bits
    BYTE err;         // sticky error after a failed transfer
    FSIZE_t fptr;
    DWORD clust;      // cluster holding fptr
    LBA_t sect;       // sector held in buf[] (0 = none)
    LBA_t dir_sect;   // FAT: sector of the directory entry
    UINT dir_ofs;     // FAT: offset of the entry in that sector
    DWORD loop_mark;  // chain-loop check: a cluster seen before, and when to move it
    DWORD loop_steps;
    DWORD loop_span;
    BYTE buf[512];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;       // byte offset of the current entry in the directory
    DWORD clust;
    LBA_t sect;       // 0 = end of directory
    UINT blk_ofs;     // offset of the first entry of the last found object (0xFFFFFFFF = none)
    BYTE fn[12];      // short name being matched or created
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];  // empty at the end of a directory
} FILINFO;

// Register (fs non-null) or drop (fs null) the work area of a volume. opt 1
// mounts now and reports the result; opt 0 defers to the first access.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
// Past the end on a file open for writing, the file grows (contents undefined
// beyond the old end); on a read-only file the pointer stops at the end.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);  // cut at the file pointer
FRESULT f_sync(FIL* fp);

FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
// fno null rewinds. At the end fno->fname is empty and the result FR_OK.
FRESULT f_readdir(DIR* dp, FILINFO* fno);

FRESULT f_stat(const TCHAR* path, FILINFO* fno);  // the root has no entry: FR_INVALID_NAME
FRESULT f_unlink(const TCHAR* path);              // file or empty directory
FRESULT f_mkdir(const TCHAR* path);

// Free clusters of the volume of `path`, and its FATFS (for csize, n_fatent).
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
// label: at least 12 bytes (FAT) or 34 bytes (exFAT, UTF-8 of 11 units).
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
// "1:NAME" labels volume 1; an empty name removes the label.
FRESULT f_setlabel(const TCHAR* label);

// Create a volume on the partition of `path` (or the whole drive with
// FM_SFD). opt null means FM_ANY with defaults. `work` needs 512 bytes.
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
// Write an MBR on physical drive `pdrv` with up to four primary partitions.
// ptbl entries <= 100 are percentages of the drive, larger ones sector
// counts; a 0 ends the list. `work` needs 512 bytes.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

// The letter a code point is compared as in names (both FAT and exFAT
// lookups ignore case this way); code points it does not fold come back as
// they are.
DWORD ff_wtoupper(DWORD uni);

#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

#ifdef __cplusplus
}
#endif
