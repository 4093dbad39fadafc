// The card's backing store: a raw image file (a dd image of a real card works),
// read and written in 512-byte blocks. The only file of the card model that
// touches the host's file system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SdCardImageFile;

// Opens an existing image for reading and writing. On failure returns null and
// puts a message for the user into `error`.
SdCardImageFile* sdcard_image_file_open(const char* path, std::string* error);
void sdcard_image_file_close(SdCardImageFile* image);

// Whole 512-byte blocks in the image (a trailing partial block is not part of the card).
uint64_t sdcard_image_file_block_count(const SdCardImageFile* image);

// Block I/O; false when the host refused (the model reports that as a card error).
bool sdcard_image_file_read(SdCardImageFile* image, uint64_t block, uint32_t count, uint8_t* data);
bool sdcard_image_file_write(SdCardImageFile* image, uint64_t block, uint32_t count, const uint8_t* data);
