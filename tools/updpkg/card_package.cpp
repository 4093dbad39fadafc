/*
 * Installs a package on partition 2 of a card image by changing a copy and then renaming it over
 * the original. The copy lies beside the image, is registered as the partial host file, and is
 * bound and mounted through the sdimage layer. Old content is removed first, the space is checked,
 * and only then are files written. Until the final rename the original is only read, so a die() on
 * the way removes the copy and leaves the image unchanged.
 */
#include "card_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "card_place.h"
#include "card_tree.h"
#include "ff.h"
#include "image_disk.h"

namespace fs = std::filesystem;

namespace updpkg {
namespace {

using sdimage::CardPath;
using sdimage::check;
using sdimage::die;

// A copy that keeps the holes of a sparse image, so a large card costs only
// what it holds.
void copy_sparse(const std::string& from, const std::string& to) {
    // Reads and writes below give their own offsets, so the lseek calls only look for data and
    // holes. With data at 0-1 MiB and 8-9 MiB, the loop copies the first run, jumps to 8 MiB,
    // copies the second, and ends when SEEK_DATA finds nothing more.
    const int in = open(from.c_str(), O_RDONLY);
    if(in < 0) die(from + ": " + strerror(errno));
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(out < 0) die(to + ": " + strerror(errno));
    sdimage::set_host_partial(to);
    const off_t size = lseek(in, 0, SEEK_END);
    static char buffer[1 << 20];
    for(off_t at = lseek(in, 0, SEEK_DATA); at >= 0 && at < size;) {
        off_t hole = lseek(in, at, SEEK_HOLE);
        if(hole < 0) hole = size;
        while(at < hole) {
            const ssize_t n = pread(in, buffer, size_t(std::min<off_t>(hole - at, sizeof buffer)), at);
            if(n <= 0 || pwrite(out, buffer, size_t(n), at) != n) die(to + ": copy of the image failed");
            at += n;
        }
        at = lseek(in, hole, SEEK_DATA);
    }
    // A hole at the end was never written, so ftruncate gives the copy its full length. close is
    // checked because a delayed write error can surface there.
    if(ftruncate(out, size) != 0 || close(out) != 0) die(to + ": " + strerror(errno));
    close(in);
}

void write_file(const CardPath& c, const std::vector<uint8_t>& data) {
    FIL f;
    check(f_open(&f, c.full().c_str(), FA_WRITE | FA_CREATE_ALWAYS), c.shown());
    sdimage::set_writing(&f, c.full());
    UINT written = 0;
    const FRESULT r = f_write(&f, data.data(), UINT(data.size()), &written);
    check(r, c.shown());
    if(written != data.size()) die(c.shown() + ": the card is full");
    // f is local, so die() must not keep a pointer to it after this function. If the close fails,
    // the whole image copy is still removed as the partial host file.
    sdimage::set_writing(nullptr);
    check(f_close(&f), c.shown());
}

// Rounds up: 40000 bytes in clusters of 32768 need 2, and an empty file needs 0.
uint64_t clusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster; }

}  // namespace

void card_put_package(const std::string& image, const std::string& dir, const std::vector<CardFile>& package,
                      const std::vector<CardFile>& root_files) {
    std::error_code ec;
    if(!fs::is_regular_file(image, ec)) die(image + ": no such card image");
    // With links resolved, the rename replaces the image itself and not a link to it, and the copy
    // shares its directory, as rename cannot cross filesystems.
    const std::string real = fs::canonical(image, ec).string();
    const std::string beside = real + ".updpkg";
    copy_sparse(real, beside);
    sdimage::card_open_image(beside);
    CardPath root{beside, 2, "/"};
    FATFS* volume = sdimage::card_mount(root);
    CardPath folder{beside, 2, dir};
    FILINFO fi;
    // The old folder and root files go before the count, so the space they held is free for the
    // new ones.
    if(f_stat(folder.full().c_str(), &fi) == FR_OK) sdimage::tree_remove(folder, true);
    for(const CardFile& f : root_files) {
        CardPath c{beside, 2, "/" + f.path};
        if(f_stat(c.full().c_str(), &fi) == FR_OK) check(f_unlink(c.full().c_str()), c.shown());
    }
    // Checked before writing, so the message says what is short.
    const uint64_t cluster = uint64_t(volume->csize) * 512;
    uint64_t need = 1, bytes = 0;  // the folder's own cluster
    for(const auto* list : {&package, &root_files})
        for(const CardFile& f : *list) {
            need += clusters(f.data.size(), cluster);
            bytes += f.data.size();
        }
    DWORD free_clusters;
    FATFS* fs_out;
    check(f_getfree(root.drive().c_str(), &free_clusters, &fs_out), image);
    if(need > free_clusters)
        die("the package (" + std::to_string(bytes) + " bytes, " + std::to_string(need * cluster) +
            " on the card) does not fit: " + image + ":2 has " + std::to_string(uint64_t(free_clusters) * cluster) +
            " bytes free; the image is left as it was");
    // Only the folder and its parents are made, and write_file makes none, so a package path must
    // be a plain name directly in it.
    sdimage::card_make_dirs(folder);
    for(const CardFile& f : package) write_file({beside, 2, dir + "/" + f.path}, f.data);
    for(const CardFile& f : root_files) write_file({beside, 2, "/" + f.path}, f.data);
    // The layer lets go of the copy before it takes the image's name. The copy stays registered
    // until the rename succeeds, so a failed rename still removes it.
    image_disk_close();
    if(rename(beside.c_str(), real.c_str()) != 0) die(image + ": " + strerror(errno));
    sdimage::set_host_partial("");
}

}  // namespace updpkg
