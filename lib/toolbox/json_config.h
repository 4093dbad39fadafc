// A JSON object of configuration keys kept in memory between open and free,
// written back on free when it changed.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1, // file or key absent: defaults apply
    JsonConfigStatusError = 2,
} JsonConfigStatus;

// Files above this size are refused with JsonConfigStatusError rather than
// read whole into the heap.
#define JSON_CONFIG_MAX_FILE_SIZE 16384u

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);

// Opens (creating if missing) and parses the file; the file is closed again
// before returning. An empty or unparsable file gives an empty object that is
// written on free (Missing); a failed open, a short read or an oversized file
// gives Error, after which the object may only be freed.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// Key lookup ignores case. Without a boolean under the key: with a default,
// stores and returns it (Missing); without, leaves *val unchanged (Missing).
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);

// Writes the object back if it changed, then releases everything.
JsonConfigStatus json_config_free(JsonConfig* inst);

#ifdef __cplusplus
}
#endif
