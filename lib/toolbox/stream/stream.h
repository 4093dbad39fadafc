// A byte stream with a current position, reached through a table of
// operations (file stream, buffered file stream), and generic operations
// that work on any stream.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;
typedef struct YoraString YoraString;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the inserted bytes into the stream it is given.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Empties the stream.
void stream_clean(Stream* stream);
// Outside the stream the position clamps to 0 or the end and false is returned.
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces delete_size bytes at the position with what write_callback writes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* ctx);

bool stream_rewind(Stream* stream);

// Moves to the next (forward: never the byte at the position itself) or the
// previous occurrence of c; on failure the position is restored.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

// A line with its "\n" ("\r" dropped anywhere); a last line may lack it.
// False, with str empty, at the end of the stream.
bool stream_read_line(Stream* stream, YoraString* str);

// Copies up to size bytes; returns the bytes both read and written.
size_t stream_copy(Stream* from, Stream* to, size_t size);

#ifdef __cplusplus
}
#endif
