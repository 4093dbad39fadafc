// A file stream behind a 1024-byte cache, so that small reads and writes do
// not each cost a storage request.
#pragma once

#include "stream.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode);
// Writes pending bytes first; if that fails the file stays open and false is returned.
bool buffered_file_stream_close(Stream* stream);
// Writes pending bytes to the file.
bool buffered_file_stream_sync(Stream* stream);

#ifdef __cplusplus
}
#endif
