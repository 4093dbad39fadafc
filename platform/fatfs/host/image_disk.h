// Host binding of the disk interface: physical drive 0 is an image file (a
// raw card image, MBR and all). For tests, tools and benchmarks; the device
// links the card binding instead.
#pragma once
#include <cstdint>
#include <string>

struct ImageDiskFaults {
    int64_t fail_sector = -1;      // a transfer touching this sector fails (RES_ERROR)
    bool write_protected = false;  // reported through disk_status; writes refused
};

// Opens the image as drive 0, read-write, or read-only (a write-protected
// card) when the file may not be written; false with a message in `error`.
bool image_disk_open(const char* path, std::string* error);
void image_disk_close();
void image_disk_set_faults(const ImageDiskFaults& faults);
uint64_t image_disk_sectors_written();
