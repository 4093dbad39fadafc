// Registers the card's volumes with the filesystem and links the card's disk
// driver to physical drive 0. Volume n is partition n+1 of the card.
#pragma once
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the next volume's drive path ("0:/", then "1:/") into `path`
// (4 bytes). At most two volumes; false (nothing written) for a third.
// A unit registered before gets its own drive path again.
bool fatfs_init(char* path, size_t logical_unit_number);

#ifdef __cplusplus
}
#endif
