// Animation files (.anim): a header, a table of named sections (frame
// ranges) and a chain of frames, each a mask of the pixels that change and
// their new values. The reader keeps one frame in memory and decodes it on
// top of the previous picture into the caller's 32-bit buffer (bytes blue,
// green, red, alpha: the toolkit's ARGB8888).
//
//   AnimFile* f = anim_file_alloc(storage, path, AnimFileOptionNone);  // null: not a sound file
//   AnimFileInfo info = anim_file_info(f);
//   anim_file_set_out_buf(f, info.width, info.height, buffer);  // width x height x 4 bytes
//   anim_file_set_section(f, AnimFilePlayFlagLoop, "default");  // optional
//   AnimFileFrameInfo frame = anim_file_frame(f);                // every 1000 / fps ms
//   anim_file_free(f);
//
// File content never stops the system: a broken header gives null, a broken
// frame the Error flag, each with the log line
// "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail" (tag "AnimFile").
// Misuse (null arguments, an output size other than the file's without the
// intermediate option) is a fatal check.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimFile AnimFile;

typedef enum {
    AnimFileOptionNone = 0,
    // A bordered copy of the picture is kept, so the output may be of another
    // size than the file and the window may move by fractions of a pixel.
    AnimFileOptionIntermediateInternalBuffer = 1,
} AnimFileOption;

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t frames;
} AnimFileInfo;

typedef enum {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1,  // switch once the running range has shown its last frame
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

typedef enum {
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,  // with Finished: the buffer was not touched
} AnimFileFrameFlag;

typedef struct {
    uint32_t flags;  // AnimFileFrameFlag bits
    uint32_t index;  // the frame index as it stood before the call
} AnimFileFrameInfo;

// Null when the file is missing or not a sound animation (logged). Null
// storage or path, or an unknown option, are fatal.
AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options);
void anim_file_free(AnimFile* file);
AnimFileInfo anim_file_info(const AnimFile* file);
// The output buffer, width x height x 4 bytes, kept by the caller. A size
// other than the file's needs AnimFileOptionIntermediateInternalBuffer.
void anim_file_set_out_buf(AnimFile* file, size_t width, size_t height, void* buffer);
// False when no section has the name (the last of equal names wins).
bool anim_file_set_section(AnimFile* file, AnimFilePlayFlag flags, const char* name);
// The next frame into the output buffer (set first).
AnimFileFrameInfo anim_file_frame(AnimFile* file);
// Moves the output window over the picture by (x, y) pixels, fractions
// filtered; with AnimFileOptionIntermediateInternalBuffer only.
void anim_file_set_offset(AnimFile* file, float x, float y);

#ifdef __cplusplus
}
#endif
