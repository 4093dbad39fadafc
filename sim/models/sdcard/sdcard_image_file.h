// The card's backing store: a raw image file (a dd image of a real card works),
// read and written in 512-byte blocks. The only file of the card model that
// touches the host's file system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SdCardImageFile;

// Opens an existing image for reading and writing, or for reading only when
// the file may not be written. Refuses, with null and a message for the user
// in `error`, a file that is not whole blocks or whose MBR partitions end
// past its end (sdcard_image_layout.h).
SdCardImageFile* sdcard_image_file_open(const char* path, std::string* error);
// True when the file could only be opened for reading.
bool sdcard_image_file_read_only(const SdCardImageFile* image);
void sdcard_image_file_close(SdCardImageFile* image);

// Whole 512-byte blocks in the image.
uint64_t sdcard_image_file_block_count(const SdCardImageFile* image);

// Block I/O; false when the host refused (the model reports that as a card error).
bool sdcard_image_file_read(SdCardImageFile* image, uint64_t block, uint32_t count, uint8_t* data);
bool sdcard_image_file_write(SdCardImageFile* image, uint64_t block, uint32_t count, const uint8_t* data);
