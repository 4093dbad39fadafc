// sdimage: make and change simulator SD card images without mounting them.
// It runs the device's own filesystem layer on the image file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ff.h"
#include "image_disk.h"

namespace {

constexpr uint32_t kBackupSectors = 0x80000;  // what the device's re-partitioning gives partition 1

const char* g_prog = "sdimage";
// A card file being written when an error ends the run: closing it keeps the
// clusters it already took recorded, so the volume stays consistent.
FIL* g_writing = nullptr;

[[noreturn]] void die(const std::string& msg) {
    if (g_writing) f_close(g_writing);
    fprintf(stderr, "%s: %s\n", g_prog, msg.c_str());
    exit(1);
}

const char* describe(FRESULT r) {
    switch (r) {
    case FR_OK: return "ok";
    case FR_DISK_ERR: return "read or write error on the image (is it truncated?)";
    case FR_INT_ERR: return "the filesystem is damaged";
    case FR_NOT_READY: return "the image cannot be opened";
    case FR_NO_FILE: return "no such file or directory";
    case FR_NO_PATH: return "no such directory";
    case FR_INVALID_NAME: return "invalid name";
    case FR_DENIED: return "denied (directory not empty, volume full, or read-only)";
    case FR_EXIST: return "already exists";
    case FR_WRITE_PROTECTED: return "the image is write-protected";
    case FR_NO_FILESYSTEM: return "not a FAT/exFAT volume";
    case FR_MKFS_ABORTED: return "cannot make a filesystem of that size";
    default: return "filesystem error";
    }
}

void check(FRESULT r, const std::string& what) {
    if (r != FR_OK) die(what + ": " + describe(r));
}

// A location on the card: IMAGE:N/path, N being the partition (1 or 2).
struct CardPath {
    std::string image;
    int partition = 0;
    std::string path;  // "/..." inside the volume
    std::string drive() const { return std::to_string(partition - 1) + ":"; }
    std::string full() const { return drive() + path; }
    std::string shown() const { return image + ":" + std::to_string(partition) + path; }
};

bool parse_card(const std::string& s, CardPath* out) {
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] != ':' || i + 1 >= s.size() || (s[i + 1] != '1' && s[i + 1] != '2')) continue;
        if (i + 2 < s.size() && s[i + 2] != '/') continue;
        out->image = s.substr(0, i);
        out->partition = s[i + 1] - '0';
        out->path = i + 2 < s.size() ? s.substr(i + 2) : "/";
        return !out->image.empty();
    }
    return false;
}

CardPath need_card(const std::string& s) {
    CardPath c;
    if (!parse_card(s, &c)) die("'" + s + "' is not IMAGE:1/path or IMAGE:2/path");
    return c;
}

std::string g_open_image;
FATFS g_fs[FF_VOLUMES];

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void open_image(const std::string& image) {
    if (g_open_image == image) return;
    if (!g_open_image.empty()) die("copying between two images is not supported");
    std::string err;
    if (!image_disk_open(image.c_str(), &err)) die(err);
    // Say "truncated" before the layer says "no filesystem".
    struct stat st;
    FILE* f = fopen(image.c_str(), "rb");
    uint8_t mbr[512];
    if (f && stat(image.c_str(), &st) == 0 && fread(mbr, 1, 512, f) == 512 && mbr[510] == 0x55 && mbr[511] == 0xAA) {
        for (int i = 0; i < 4; i++) {
            const uint8_t* pe = mbr + 446 + 16 * i;
            uint64_t end = (uint64_t(le32(pe + 8)) + le32(pe + 12)) * 512;
            if (pe[4] && end > (uint64_t)st.st_size)
                die(image + ": image truncated: partition " + std::to_string(i + 1) + " ends at byte " + std::to_string(end) +
                    ", the file has " + std::to_string(st.st_size));
        }
    }
    if (f) fclose(f);
    g_open_image = image;
    for (int v = 0; v < FF_VOLUMES; v++) f_mount(&g_fs[v], (std::to_string(v) + ":").c_str(), 0);
}

void mount(const CardPath& c) {
    open_image(c.image);
    FATFS* fs;
    DWORD n;
    FRESULT r = f_getfree(c.drive().c_str(), &n, &fs);
    if (r == FR_NO_FILESYSTEM) die(c.image + ": partition " + std::to_string(c.partition) + " is not a FAT/exFAT volume");
    check(r, c.image);
}

uint64_t parse_size(const std::string& s) {
    char* end;
    double v = strtod(s.c_str(), &end);
    uint64_t mult = 1;
    std::string unit = end;
    if (unit == "K" || unit == "k" || unit == "KiB") mult = 1ull << 10;
    else if (unit == "M" || unit == "MiB") mult = 1ull << 20;
    else if (unit == "G" || unit == "GiB") mult = 1ull << 30;
    else if (!unit.empty()) die("size '" + s + "': use a number with K, M or G, like 512M or 2G");
    // Checked before the conversion: "nan", "inf" or 1e30 have no integer value.
    if (!std::isfinite(v) || v <= 0 || end == s.c_str()) die("size '" + s + "' is not a size");
    if (v * (double)mult >= 0x1p42) die("size " + s + " is too large: at most 2T");
    return (uint64_t)(v * mult) / 512 * 512;
}

int cmd_create(const std::vector<std::string>& a) {
    if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--fat32")) die("usage: create IMAGE SIZE [--fat32]");
    uint64_t bytes = parse_size(a[1]);
    uint64_t sectors = bytes / 512;
    if (sectors < kBackupSectors + 2048 + 65536) die("size " + a[1] + " is too small: the card needs at least 300M");
    if (sectors > 0xFFFFFFFF) die("size " + a[1] + " is too large: at most 2T");
    int fd = open(a[0].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, (off_t)bytes) != 0) die(a[0] + ": " + strerror(errno));
    close(fd);
    open_image(a[0]);
    BYTE work[512];
    const LBA_t table[4] = {kBackupSectors, (LBA_t)(sectors - kBackupSectors), 0, 0};
    check(f_fdisk(0, table, work), "partitioning");
    MKFS_PARM opt = {BYTE(a.size() == 3 ? FM_FAT32 : FM_EXFAT), 0, 0, 0, 0};
    check(f_mkfs("0:", &opt, work, sizeof work), "formatting partition 1");
    check(f_mkfs("1:", &opt, work, sizeof work), "formatting partition 2");
    return 0;
}

int cmd_info(const std::vector<std::string>& a) {
    if (a.size() != 1) die("usage: info IMAGE:N");
    CardPath c = need_card(a[0]);
    mount(c);
    DWORD nfree;
    FATFS* fs;
    check(f_getfree(c.drive().c_str(), &nfree, &fs), c.shown());
    char label[40];
    DWORD vsn;
    check(f_getlabel(c.drive().c_str(), label, &vsn), c.shown());
    static const char* types[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
    uint64_t cl = (uint64_t)fs->csize * 512;
    printf("type: %s\nlabel: %s\nserial: %04X-%04X\ncluster: %llu bytes\ntotal: %llu bytes\nfree: %llu bytes\n",
           types[fs->fs_type], label, (unsigned)(vsn >> 16), (unsigned)(vsn & 0xFFFF), (unsigned long long)cl,
           (unsigned long long)((fs->n_fatent - 2) * cl), (unsigned long long)(nfree * cl));
    return 0;
}

bool card_is_dir(const CardPath& c) {
    if (c.path == "/" || c.path.empty()) return true;
    FILINFO fi;
    return f_stat(c.full().c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR);
}

// Names come from the image: one that is not a plain name would reach
// outside the directory being walked, on the card or on the host.
void check_name(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        die(dir + ": the image holds an entry named '" + name + "', which is not a plain name");
}

std::vector<std::string> card_names(const CardPath& c) {
    std::vector<std::string> names;
    DIR d;
    FILINFO fi;
    check(f_opendir(&d, c.full().c_str()), c.shown());
    FRESULT r;
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        check_name(c.shown(), fi.fname);
        names.push_back(fi.fname);
    }
    check(r, c.shown());
    f_closedir(&d);
    return names;
}

// Two spellings of one object on a volume (case, "/./", a trailing dot) find
// the same directory entry; comparing where the entry lies tells them apart
// from two objects. A directory is known by its first cluster.
struct EntryId {
    uint64_t a = 0, b = 0;
    bool operator==(const EntryId&) const = default;
};

bool card_dir_id(const CardPath& c, EntryId* id) {
    DIR d;
    if (f_opendir(&d, c.full().c_str()) != FR_OK) return false;
    uint64_t cl = d.obj.sclust;
    if (cl == 0 && d.obj.fs->fs_type >= FS_FAT32) cl = d.obj.fs->dirbase;  // ".." of a top folder says 0 for the root
    *id = {cl, 0};
    f_closedir(&d);
    return true;
}

bool card_file_id(const CardPath& c, EntryId* id) {
    FIL f;
    if (f_open(&f, c.full().c_str(), FA_READ) != FR_OK) return false;
    if (f.obj.fs->fs_type == FS_EXFAT) *id = {f.obj.c_scl, f.obj.c_ofs};
    else *id = {f.dir_sect, f.dir_ofs};
    f_close(&f);
    return true;
}

bool same_volume(const CardPath& x, const CardPath& y) { return x.image == y.image && x.partition == y.partition; }

// True when `target` is `dir` or lies below it.
bool card_inside(const CardPath& dir, const CardPath& target) {
    EntryId want, got;
    if (!same_volume(dir, target) || !card_dir_id(dir, &want)) return false;
    CardPath prefix = target;
    for (size_t i = 0; i <= target.path.size(); i++) {
        if (i != 0 && i != target.path.size() && target.path[i] != '/') continue;
        prefix.path = i == 0 ? "/" : target.path.substr(0, i);
        if (card_dir_id(prefix, &got) && got == want) return true;
    }
    return false;
}

int cmd_ls(const std::vector<std::string>& a) {
    if (a.size() != 1) die("usage: ls IMAGE:N/path");
    CardPath c = need_card(a[0]);
    mount(c);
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
    CardPath c = need_card(a[0]);
    mount(c);
    if (card_is_dir(c)) die(c.shown() + " is a directory");
    FIL f;
    check(f_open(&f, c.full().c_str(), FA_READ), c.shown());
    static uint8_t buf[65536];
    UINT br;
    FRESULT r;
    while ((r = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br) fwrite(buf, 1, br, stdout);
    check(r, c.shown());
    f_close(&f);
    return 0;
}

int cmd_mkdir(const std::vector<std::string>& a) {
    if (a.size() != 1) die("usage: mkdir IMAGE:N/path");
    CardPath c = need_card(a[0]);
    mount(c);
    check(f_mkdir(c.full().c_str()), c.shown());
    return 0;
}

void remove_card(const CardPath& c, bool recursive) {
    FILINFO fi;
    check(f_stat(c.full().c_str(), &fi), c.shown());
    bool dir = fi.fattrib & AM_DIR;
    if (dir && recursive) {
        CardPath sub = c;
        for (const auto& n : card_names(c)) {
            sub.path = (c.path == "/" ? "" : c.path) + "/" + n;
            remove_card(sub, true);
        }
    }
    FRESULT r = f_unlink(c.full().c_str());
    if (r == FR_DENIED && dir && !recursive) die(c.shown() + ": directory not empty (use rm -r)");
    check(r, c.shown());
}

int cmd_rm(std::vector<std::string> a) {
    bool r = !a.empty() && a[0] == "-r";
    if (r) a.erase(a.begin());
    if (a.size() != 1) die("usage: rm [-r] IMAGE:N/path");
    CardPath c = need_card(a[0]);
    mount(c);
    if (c.path == "/") die("will not remove the root of " + c.shown());
    remove_card(c, r);
    return 0;
}

std::string base_name(const std::string& p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t k = s.find_last_of('/');
    return k == std::string::npos ? s : s.substr(k + 1);
}

// One side of a copy.
struct Place {
    bool card;
    CardPath c;
    std::string host;
    std::string shown() const { return card ? c.shown() : host; }
    Place child(const std::string& name) const {
        Place p = *this;
        auto join = [&](std::string dir) {
            while (!dir.empty() && dir.back() == '/') dir.pop_back();
            return dir + "/" + name;
        };
        if (card) p.c.path = join(c.path);
        else p.host = join(host);
        return p;
    }
    bool is_dir() const {
        if (card) return card_is_dir(c);
        struct stat st;
        return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    bool exists() const {
        if (card) {
            FILINFO fi;
            return c.path == "/" || f_stat(c.full().c_str(), &fi) == FR_OK;
        }
        struct stat st;
        return stat(host.c_str(), &st) == 0;
    }
};

Place place(const std::string& s) {
    Place p;
    p.card = parse_card(s, &p.c);
    if (p.card) mount(p.c);
    else p.host = s;
    return p;
}

void copy_file(const Place& from, const Place& to) {
    static uint8_t buf[65536];
    FIL fin, fout;
    FILE* hin = nullptr;
    FILE* hout = nullptr;
    EntryId a, b;
    if (from.card && to.card && same_volume(from.c, to.c) && card_file_id(from.c, &a) && card_file_id(to.c, &b) && a == b)
        die(from.shown() + " and " + to.shown() + " are the same file");
    if (from.card) check(f_open(&fin, from.c.full().c_str(), FA_READ), from.shown());
    else if (!(hin = fopen(from.host.c_str(), "rb"))) die(from.host + ": " + strerror(errno));
    // Said before anything is written: the short write at 4 GiB would read as "volume full".
    struct stat st;
    uint64_t size = from.card ? fin.obj.objsize : fstat(fileno(hin), &st) == 0 ? (uint64_t)st.st_size : 0;
    if (to.card && g_fs[to.c.partition - 1].fs_type != FS_EXFAT && size > 0xFFFFFFFFu)
        die(from.shown() + " has " + std::to_string(size) + " bytes: a FAT volume holds files up to 4 GiB - 1 byte");
    if (to.card) {
        check(f_open(&fout, to.c.full().c_str(), FA_WRITE | FA_CREATE_ALWAYS), to.shown());
        g_writing = &fout;
    } else if (!(hout = fopen(to.host.c_str(), "wb"))) die(to.host + ": " + strerror(errno));
    for (;;) {
        size_t n;
        if (from.card) {
            UINT br;
            check(f_read(&fin, buf, sizeof buf, &br), from.shown());
            n = br;
        } else {
            n = fread(buf, 1, sizeof buf, hin);
            if (ferror(hin)) die(from.host + ": read error");
        }
        if (n == 0) break;
        if (to.card) {
            UINT bw;
            check(f_write(&fout, buf, (UINT)n, &bw), to.shown());
            if (bw != n) die(to.shown() + ": the volume is full");
        } else if (fwrite(buf, 1, n, hout) != n) {
            die(to.host + ": write error");
        }
    }
    if (from.card) f_close(&fin);
    else fclose(hin);
    if (to.card) {
        g_writing = nullptr;
        check(f_close(&fout), to.shown());
    }
    else if (fclose(hout) != 0) die(to.host + ": write error");
}

std::vector<std::string> list_names(const Place& dir) {
    std::vector<std::string> names;
    if (dir.card) {
        names = card_names(dir.c);
    } else {
        // The host's dirent.h has its own DIR; std::filesystem keeps clear of it.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.host, ec)) names.push_back(e.path().filename().string());
        if (ec) die(dir.host + ": " + ec.message());
    }
    return names;
}

void make_dir(const Place& p) {
    if (p.exists()) {
        if (!p.is_dir()) die(p.shown() + ": exists and is not a directory");
        return;
    }
    if (p.card) check(f_mkdir(p.c.full().c_str()), p.shown());
    else if (mkdir(p.host.c_str(), 0755) != 0) die(p.host + ": " + strerror(errno));
}

void copy_any(const Place& from, const Place& to, bool recursive) {
    if (!from.exists()) die(from.shown() + ": no such file or directory");
    if (!from.is_dir()) return copy_file(from, to);
    if (!recursive) die(from.shown() + " is a directory (use cp -r)");
    make_dir(to);
    for (const auto& n : list_names(from)) copy_any(from.child(n), to.child(n), true);
}

int cmd_cp(std::vector<std::string> a) {
    bool r = !a.empty() && a[0] == "-r";
    if (r) a.erase(a.begin());
    if (a.size() < 2) die("usage: cp [-r] SRC... DST");
    Place dst = place(a.back());
    bool into = dst.exists() && dst.is_dir();
    if (a.size() > 2 && !into) die(dst.shown() + ": copying several sources needs an existing directory");
    for (size_t i = 0; i + 1 < a.size(); i++) {
        Place src = place(a[i]);
        std::string name = src.card ? base_name(src.c.path) : base_name(src.host);
        Place to = into ? dst.child(name) : dst;
        if (!src.card && !to.card) die(src.shown() + " -> " + to.shown() + ": neither side is on a card (use cp)");
        // "DIR/" names a directory; a file copied there must not become a file called DIR.
        if (!into && a.back().back() == '/' && src.exists() && !src.is_dir()) die(dst.shown() + ": no such directory");
        if (src.card && to.card && src.is_dir() && card_inside(src.c, to.c))
            die("cannot copy " + src.shown() + " into itself (" + to.shown() + ")");
        copy_any(src, to, r);
    }
    return 0;
}

void usage() {
    fprintf(stderr,
            "usage:\n"
            "  sdimage create IMAGE SIZE [--fat32]   partition 1: 256 MiB backup, partition 2: the rest (exFAT)\n"
            "  sdimage info   IMAGE:N\n"
            "  sdimage ls     IMAGE:N/path\n"
            "  sdimage cat    IMAGE:N/path\n"
            "  sdimage mkdir  IMAGE:N/path\n"
            "  sdimage rm     [-r] IMAGE:N/path\n"
            "  sdimage cp     [-r] SRC... DST          either side may be IMAGE:N/path\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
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
    fflush(stdout);
    image_disk_close();
    return rc;
}
