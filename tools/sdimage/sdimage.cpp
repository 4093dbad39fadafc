// sdimage: make and change simulator SD card images without mounting them.
// It runs the device's own filesystem layer on the image file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card_create.h"
#include "card_place.h"
#include "card_tree.h"
#include "image_disk.h"

namespace sdimage {
namespace {

// The third argument can only be --fat32 once the check has passed, so the count alone carries the
// choice into card_create.
int cmd_create(const std::vector<std::string>& a) {
    if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--fat32")) die("usage: create IMAGE SIZE [--fat32]");
    card_create(a[0], a[1], a.size() == 3);
    return 0;
}

int cmd_info(const std::vector<std::string>& a) {
    if (a.size() != 1) die("usage: info IMAGE:N");
    CardPath c = card_need(a[0]);
    card_mount(c);
    DWORD nfree;
    FATFS* fs;
    check(f_getfree(c.drive().c_str(), &nfree, &fs), c.shown());
    char label[40];
    DWORD vsn;
    check(f_getlabel(c.drive().c_str(), label, &vsn), c.shown());
    // fs_type indexes this table directly, so the order must follow FatFs's FS_FAT12 to FS_EXFAT,
    // which are 1 to 4.
    static const char* types[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
    // csize counts 512-byte sectors: 64 of them make a cluster of 32768 bytes. The 64-bit type
    // carries into the products below, which would wrap at 4 GiB in a DWORD.
    uint64_t cl = (uint64_t)fs->csize * 512;
    // FatFs numbers clusters from 2, so n_fatent is two more than the clusters that hold data. The
    // serial is printed in halves: 0x1234ABCD shows as 1234-ABCD.
    printf("type: %s\nlabel: %s\nserial: %04X-%04X\ncluster: %llu bytes\ntotal: %llu bytes\nfree: %llu bytes\n",
           types[fs->fs_type], label, (unsigned)(vsn >> 16), (unsigned)(vsn & 0xFFFF), (unsigned long long)cl,
           (unsigned long long)((fs->n_fatent - 2) * cl), (unsigned long long)(nfree * cl));
    return 0;
}

int cmd_ls(const std::vector<std::string>& a) {
    if (a.size() != 1) die("usage: ls IMAGE:N/path");
    CardPath c = card_need(a[0]);
    card_mount(c);
    // A file is listed alone, under the name the volume stores; a missing path gets its error from
    // f_stat here.
    if (!card_is_dir(c)) {
        FILINFO fi;
        check(f_stat(c.full().c_str(), &fi), c.shown());
        printf("%12llu  %s\n", (unsigned long long)fi.fsize, fi.fname);
        return 0;
    }
    DIR d;
    check(f_opendir(&d, c.full().c_str()), c.shown());
    FILINFO fi;
    FRESULT r;
    // The end of a directory is FR_OK with an empty name. A failed read leaves the loop too, so r
    // is checked afterwards, or a listing cut short would pass for a complete one.
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        if (fi.fattrib & AM_DIR) printf("%12s  %s/\n", "<dir>", fi.fname);
        else printf("%12llu  %s\n", (unsigned long long)fi.fsize, fi.fname);
    }
    check(r, c.shown());
    f_closedir(&d);
    return 0;
}

int cmd_cat(const std::vector<std::string>& a) {
    if (a.size() != 1) die("usage: cat IMAGE:N/path");
    CardPath c = card_need(a[0]);
    card_mount(c);
    if (card_is_dir(c)) die(c.shown() + " is a directory");
    FIL f;
    check(f_open(&f, c.full().c_str(), FA_READ), c.shown());
    static uint8_t buf[65536];
    UINT br;
    FRESULT r;
    // End of file is FR_OK with br at 0, and an error also ends the loop, to be reported by the
    // check below. Bytes already written to standard output stay there.
    while ((r = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br)
        if (fwrite(buf, 1, br, stdout) != br) die("standard output: write error");
    check(r, c.shown());
    f_close(&f);
    return 0;
}

// The arguments come by value so that the flag can be erased, and -p counts only in first place.
// Without it, an existing folder or a missing parent is an error from f_mkdir.
int cmd_mkdir(std::vector<std::string> a) {
    bool parents = !a.empty() && a[0] == "-p";
    if (parents) a.erase(a.begin());
    if (a.size() != 1) die("usage: mkdir [-p] IMAGE:N/path");
    CardPath c = card_need(a[0]);
    card_mount(c);
    if (parents) card_make_dirs(c);
    else check(f_mkdir(c.full().c_str()), c.shown());
    return 0;
}

int cmd_rm(std::vector<std::string> a) {
    bool r = !a.empty() && a[0] == "-r";
    if (r) a.erase(a.begin());
    if (a.size() != 1) die("usage: rm [-r] IMAGE:N/path");
    CardPath c = card_need(a[0]);
    card_mount(c);
    // card_parse resolves ".." lexically, so "/a/.." arrives here as "/" and is refused as well.
    if (c.path == "/") die("will not remove the root of " + c.shown());
    tree_remove(c, r);
    return 0;
}

// The last argument is the destination and all before it are sources, hence at least two. Places
// are parsed and mounted in tree_copy, since either side may be a host path.
int cmd_cp(std::vector<std::string> a) {
    bool r = !a.empty() && a[0] == "-r";
    if (r) a.erase(a.begin());
    if (a.size() < 2) die("usage: cp [-r] SRC... DST");
    tree_copy({a.begin(), a.end() - 1}, a.back(), r);
    return 0;
}

// Status 2 marks a malformed command line, while die() ends with 1.
void usage() {
    fprintf(stderr,
            "usage:\n"
            "  sdimage create IMAGE SIZE [--fat32]   partition 1: 256 MiB backup, partition 2: the rest (exFAT);\n"
            "                                        SIZE a whole number with K, M, G or T, at least 290M\n"
            "  sdimage info   IMAGE:N\n"
            "  sdimage ls     IMAGE:N/path\n"
            "  sdimage cat    IMAGE:N/path\n"
            "  sdimage mkdir  [-p] IMAGE:N/path\n"
            "  sdimage rm     [-r] IMAGE:N/path\n"
            "  sdimage cp     [-r] SRC... DST          either side may be IMAGE:N/path\n");
    exit(2);
}

}  // namespace
}  // namespace sdimage

int main(int argc, char** argv) {
    using namespace sdimage;
    if (argc < 2) usage();
    std::string cmd = argv[1];
    std::vector<std::string> a(argv + 2, argv + argc);
    int rc;
    if (cmd == "create") rc = cmd_create(a);
    else if (cmd == "info") rc = cmd_info(a);
    else if (cmd == "ls") rc = cmd_ls(a);
    else if (cmd == "cat") rc = cmd_cat(a);
    else if (cmd == "mkdir") rc = cmd_mkdir(a);
    else if (cmd == "rm") rc = cmd_rm(a);
    else if (cmd == "cp") rc = cmd_cp(a);
    else usage();
    // printf buffers its output, so a full disk or closed pipe may show only at this flush;
    // unchecked, the run would report success.
    if (fflush(stdout) != 0) die("standard output: write error");
    image_disk_close();
    return rc;
}
