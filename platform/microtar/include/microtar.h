// A small tar reader over caller-supplied stream operations.
//
// Reads the classic 512-byte header layout (name, octal size, checksum, type
// flag) shared by v7, ustar and GNU archives, plus the POSIX ustar name
// prefix, GNU long names ('L', 'K') and pax extended headers ('x': path,
// size), which it folds into the entry they describe. The archive ends at the
// first block whose checksum field starts with a zero byte. Writing is limited to what the caller's write operation does;
// the reader itself only reads.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7, // the end-of-archive block
    MTAR_ENOTFOUND = -8,
    MTAR_ENAMETOOLONG = -9,  // a long name or path that does not fit mtar_header_t.name
    MTAR_EBADEXTHEADER = -10, // a malformed long-name entry or pax extended header
};

// Type flags of the entries the callers act on; every other flag is passed
// through in mtar_header_t.type as it stands.
enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TDIR = '5',
};

// Room for a ustar prefix (155), a separator, a name (100) and the NUL; a
// longer long name or pax path is MTAR_ENAMETOOLONG.
#define MTAR_NAME_MAX 257

typedef struct {
    uint32_t mode;
    uint32_t size;  // bytes of entry data
    uint32_t mtime;
    uint32_t type;  // type flag; a NUL flag is reported as MTAR_TREG
    char name[MTAR_NAME_MAX];
} mtar_header_t;

typedef struct mtar_t mtar_t;

// The stream under the reader. Each returns MTAR_ESUCCESS or a negative
// error code; read and write must move the whole count to succeed, seek is
// absolute from the start of the archive.
typedef struct {
    int (*read)(mtar_t* tar, void* data, unsigned size);
    int (*write)(mtar_t* tar, const void* data, unsigned size);
    int (*seek)(mtar_t* tar, unsigned offset);
    int (*close)(mtar_t* tar);
} mtar_ops_t;

struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;            // the caller's context for ops
    uint32_t pos;            // archive offset the reader believes it is at
    uint32_t remaining_data; // unread data bytes of the current entry
    uint32_t last_header;    // offset of the current entry's header
    uint32_t next_header;    // offset of the header after the current entry
    bool header_valid;       // the current entry's header has been read
};

// Puts the reader on a stream at offset 0 (no I/O).
void mtar_init(mtar_t* tar, const mtar_ops_t* ops, void* stream);

// Returns to the first header.
int mtar_rewind(mtar_t* tar);

// Reads the header at the current entry, with the extension entries before
// it. MTAR_ENULLRECORD marks the end of the archive; MTAR_EBADCHKSUM a
// damaged header, MTAR_EBADEXTHEADER a damaged extension.
int mtar_read_header(mtar_t* tar, mtar_header_t* header);

// Moves to the next entry (the stream is moved by the next header read).
int mtar_next(mtar_t* tar);

// Reads `size` bytes of the current entry's data; asking for more than
// remains is MTAR_EREADFAIL.
int mtar_read_data(mtar_t* tar, void* data, unsigned size);

// Closes the stream through its close operation.
int mtar_close(mtar_t* tar);

const char* mtar_strerror(int err);

#ifdef __cplusplus
}
#endif
