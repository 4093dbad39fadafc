// A storage for the readers on QEMU: files whose bytes are linked into the
// image (read only) and files the code under test writes (kept in the heap),
// behind the storage calls the readers make. No card, no filesystem: what is
// tested is the readers' own code on the Cortex-M33.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

// The storage handle the readers are given.
Storage* linked_storage();
// Makes `path` a read-only file over `data`.
void linked_storage_add(const char* path, const uint8_t* data, size_t size);
// A written file's bytes, or null when no file has that path.
const uint8_t* linked_storage_contents(const char* path, size_t* size);
bool linked_storage_is_directory(const char* path);
// Forgets every written file and directory (the linked ones stay).
void linked_storage_clear_written();
