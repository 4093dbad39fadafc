// What makes a raw file usable as a card image, said in the same words by the
// simulator's card slot and by sdimage: whole 512-byte blocks, and an MBR whose
// partitions all end inside the file. A file without an MBR passes (a blank
// card is a card); what it holds is the filesystem's business.
#pragma once
#include <cstdint>
#include <string>

// `sector0`: the file's first 512 bytes; `file_size`: its size in bytes, at
// least 512. Empty when the layout is sound, else why it is not, such as
// "image truncated: partition 2 ends at byte 419430400, the file has 314572800".
std::string sdcard_image_layout_problem(const uint8_t* sector0, uint64_t file_size);
