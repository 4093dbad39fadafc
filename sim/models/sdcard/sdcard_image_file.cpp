/*
 * Puts a card image on the host's file system behind block reads and writes. Opening checks size
 * and partition layout before a handle exists, so the transfer functions work on a file that held
 * whole blocks at that time. The handle owns the descriptor until it is closed, and transfers
 * carry their own offset instead of sharing a file position.
 */
#include "sdcard_image_file.h"

#include "sdcard_image_layout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint64_t kBlockSize = 512;
}

struct SdCardImageFile {
    int fd;
    uint64_t block_count;
    bool read_only;
};

SdCardImageFile* sdcard_image_file_open(const char* path, std::string* error) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    // An image we may not write is still a card: one with its lock switch on.
    const bool read_only = fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
    // If this second open fails too, its errno is the one reported below.
    if(read_only) fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if(fd < 0) {
        if(error) {
            *error = std::string("cannot open card image ") + path + ": " + std::strerror(errno) +
                     (errno == ENOENT ? " (create one with sdimage create, or give an existing raw image)" : "");
        }
        return nullptr;
    }
    struct stat st {};
    uint8_t sector0[kBlockSize];
    // The size is tested before the read, so pread is tried only on a file of at least one block.
    if(::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kBlockSize) ||
       ::pread(fd, sector0, kBlockSize, 0) != static_cast<ssize_t>(kBlockSize)) {
        if(error) {
            *error = std::string("card image ") + path +
                     " is smaller than one 512-byte block; give a raw card image";
        }
        ::close(fd);
        return nullptr;
    }
    const std::string problem = sdcard_image_layout_problem(sector0, static_cast<uint64_t>(st.st_size));
    if(!problem.empty()) {
        if(error) *error = std::string("card image ") + path + ": " + problem;
        ::close(fd);
        return nullptr;
    }
    // The division leaves no remainder, because the layout check refuses a file that is not whole
    // blocks.
    return new SdCardImageFile{fd, static_cast<uint64_t>(st.st_size) / kBlockSize, read_only};
}

bool sdcard_image_file_read_only(const SdCardImageFile* image) {
    return image->read_only;
}

void sdcard_image_file_close(SdCardImageFile* image) {
    if(!image) return;
    ::close(image->fd);
    delete image;
}

uint64_t sdcard_image_file_block_count(const SdCardImageFile* image) {
    return image->block_count;
}

// Continues after short transfers until all bytes have moved. A false return may leave part of
// them transferred; reaching the end of the file while reading also gives false.
static bool transfer_all(int fd, uint8_t* data, size_t size, off_t offset, bool write) {
    while(size > 0) {
        ssize_t n = write ? ::pwrite(fd, data, size, offset) : ::pread(fd, data, size, offset);
        // An interrupted call moved nothing, so the same piece is tried again.
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool sdcard_image_file_read(SdCardImageFile* image, uint64_t block, uint32_t count, uint8_t* data) {
    // kBlockSize is 64 bits wide, so neither product is computed in 32 bits.
    return transfer_all(image->fd, data, count * kBlockSize, static_cast<off_t>(block * kBlockSize), false);
}

bool sdcard_image_file_write(
    SdCardImageFile* image,
    uint64_t block,
    uint32_t count,
    const uint8_t* data) {
    // Dropping const is harmless here: with write set, the buffer only goes to pwrite.
    return transfer_all(
        image->fd, const_cast<uint8_t*>(data), count * kBlockSize, static_cast<off_t>(block * kBlockSize), true);
}
