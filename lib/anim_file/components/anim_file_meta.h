// The file's header and section table: read and checked once at open, so
// that nothing later trusts a size or an offset the file gave unchecked.
#pragma once
#include "anim_file_i.h"

// Reads the header at offset 0 and the section chunk after it into
// meta->sections (heap), checks both, and fills meta. False, logged, on any
// fault; nothing is left allocated then.
bool anim_file_meta_read(File* file, AnimFileMeta* meta);
void anim_file_meta_free(AnimFileMeta* meta);

// The last section named `name`, checked against the file's frames. False
// when there is none (quietly) or the table or that record is broken (logged).
bool anim_file_meta_find_section(const AnimFileMeta* meta, const char* name, AnimFileSection* out);

// Where the frames chunk starts.
uint32_t anim_file_meta_frames_offset(const AnimFileMeta* meta);
