/*
 * Resolves IMAGE:1/path and IMAGE:2/path arguments to places on a card image and answers questions
 * about them through FatFs. A string is parsed into a CardPath, card_open_image then opens the one
 * image the process may use and registers its volumes, and the directory and identity helpers work
 * on those volumes, so they need the image open first. Failures end in die, which removes whatever
 * half-written file was registered through set_writing or set_host_partial before it exits.
 */
#include "card_place.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_disk.h"
#include "sdcard_image_layout.h"

namespace sdimage {
namespace {

FIL* g_writing = nullptr;
std::string g_writing_path;
std::string g_host_partial;
// Set only once the image has passed its checks; empty means none is open, and g_image_stat is
// meaningful only when this is set.
std::string g_open_image;
const char* g_program = "sdimage";
// Static because f_mount keeps a pointer to each work area for as long as the volume is
// registered.
FATFS g_fs[FF_VOLUMES];
struct stat g_image_stat;
uint8_t g_sector0[512];  // the image's first sector, for saying why a partition does not mount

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

// The cast keeps a top byte of 0x80 or more from being shifted into an int's sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Why partition n of the image holds no volume, in the user's terms.
std::string no_volume_reason(int n) {
    const uint8_t* s = g_sector0;
    // Tested before the 55 AA signature because a bare volume's boot sector ends in it too, and
    // its boot code would then be read as partition entries. "FAT1" matches both FAT12 and FAT16.
    bool bare = !memcmp(s + 3, "EXFAT   ", 8) || !memcmp(s + 54, "FAT1", 4) || !memcmp(s + 82, "FAT32   ", 8);
    if (bare) return "holds one volume without a partition table; the card needs an MBR with partitions 1 and 2";
    if (s[510] != 0x55 || s[511] != 0xAA) return "has no partition table (no MBR)";
    const uint8_t* pe = s + 446 + 16 * (n - 1);
    // The protective entry is the first one whichever partition was asked for, so this comes
    // before the test for an empty entry; otherwise partition 2 of a GPT disk would be reported as
    // merely absent.
    if (s[446 + 4] == 0xEE) return "has a GPT partition table; the card needs an MBR";
    if (pe[4] == 0 || le32(pe + 12) == 0) return "has no partition " + std::to_string(n);
    return "partition " + std::to_string(n) + " is not a FAT/exFAT volume";
}

// Names come from the image: one that is not a plain name would reach
// outside the directory being walked, on the card or on the host.
void check_name(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        die(dir + ": the image holds an entry named '" + name + "', which is not a plain name");
}

// Where the layer keeps an object's directory entry. A directory is known by
// its first cluster (the root may answer 0 or its own first cluster).
struct EntryId {
    // A directory uses its first cluster and 0, a file the position of its entry, so only ids of
    // the same kind may be compared.
    uint64_t a = 0, b = 0;
    bool operator==(const EntryId&) const = default;
};

bool card_dir_id(const CardPath& c, EntryId* id) {
    DIR d;
    if (f_opendir(&d, c.full().c_str()) != FR_OK) return false;
    uint64_t cl = d.obj.sclust;
    // FAT32 and exFAT keep the root's first cluster in dirbase, so both answers for the root
    // become one id. On FAT12/16 the root stays 0, which no subdirectory has.
    if (cl == 0 && d.obj.fs->fs_type >= FS_FAT32) cl = d.obj.fs->dirbase;
    *id = {cl, 0};
    f_closedir(&d);
    return true;
}

// Identifies a file by its directory entry, not its first cluster, because empty files all have
// cluster 0. False also when the path cannot be opened as a file.
bool card_file_id(const CardPath& c, EntryId* id) {
    FIL f;
    if (f_open(&f, c.full().c_str(), FA_READ) != FR_OK) return false;
    if (f.obj.fs->fs_type == FS_EXFAT) *id = {f.obj.c_scl, f.obj.c_ofs};
    else *id = {f.dir_sect, f.dir_ofs};
    f_close(&f);
    return true;
}

}  // namespace

void die(const std::string& msg) {
    if (g_writing) {
        // Closed before the unlink, as closing updates the directory entry that the unlink
        // removes. Results are ignored: passing them to check would lead back into die.
        f_close(g_writing);
        if (!g_writing_path.empty()) f_unlink(g_writing_path.c_str());
    }
    if (!g_host_partial.empty()) remove(g_host_partial.c_str());
    fprintf(stderr, "%s: %s\n", g_program, msg.c_str());
    exit(1);
}

void note(const std::string& msg) { fprintf(stderr, "%s: %s\n", g_program, msg.c_str()); }

void set_program_name(const char* name) { g_program = name; }

void check(FRESULT r, const std::string& what) {
    if (r != FR_OK) die(what + ": " + describe(r));
}

// The FIL is not copied, so it must stay alive until set_writing(nullptr, ...) clears it;
// otherwise a later die would close a dead object and delete a finished file.
void set_writing(FIL* f, const std::string& path) {
    g_writing = f;
    g_writing_path = f ? path : "";
}

void set_host_partial(const std::string& path) { g_host_partial = path; }

namespace {

// "/a//b/./c/../d/" as "/a/b/d"; ".." at the root stays there.
std::string lexical_path(const std::string& p) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

}  // namespace

bool card_parse(const std::string& s, CardPath* out) {
    const bool dot_slash = s.rfind("./", 0) == 0;
    // Scans from the right, so the last ":1" or ":2" followed by "/" or the end wins: "a:1/b:2" is
    // image "a:1/b", partition 2, path "/", while "x:12" does not match.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] != ':' || i + 1 >= s.size() || (s[i + 1] != '1' && s[i + 1] != '2')) continue;
        if (i + 2 < s.size() && s[i + 2] != '/') continue;
        struct stat st;
        // A leading "./" lets a host file have such a name: it counts as a card path only if the
        // part before the colon is an existing regular file.
        if (dot_slash && !(stat(s.substr(0, i).c_str(), &st) == 0 && S_ISREG(st.st_mode))) return false;
        out->image = s.substr(0, i);
        out->partition = s[i + 1] - '0';
        out->path = lexical_path(i + 2 < s.size() ? s.substr(i + 2) : "/");
        // An empty image name, as in ":1/x", is refused after out has been filled, so out is valid
        // only on true.
        return !out->image.empty();
    }
    return false;
}

CardPath card_need(const std::string& s) {
    CardPath c;
    if (!card_parse(s, &c)) die("'" + s + "' is not IMAGE:1/path or IMAGE:2/path");
    return c;
}

void card_open_image(const std::string& image) {
    if (g_open_image == image) return;
    if (!g_open_image.empty()) {
        struct stat st;
        // Another spelling of the path, or a link, reaches the same device and inode and is
        // accepted as the image already open.
        if (stat(image.c_str(), &st) == 0 && st.st_dev == g_image_stat.st_dev && st.st_ino == g_image_stat.st_ino) return;
        die("copying between two images is not supported");
    }
    std::string err;
    if (!image_disk_open(image.c_str(), &err)) die(err);
    // Said before the layer says "no filesystem", in the simulator's words.
    if (stat(image.c_str(), &g_image_stat) != 0) die(image + ": " + strerror(errno));
    FILE* f = fopen(image.c_str(), "rb");
    bool read = f && fread(g_sector0, 1, 512, f) == 512;
    if (f) fclose(f);
    std::string problem = read ? sdcard_image_layout_problem(g_sector0, (uint64_t)g_image_stat.st_size) : "";
    if (!problem.empty()) die(image + ": " + problem);
    g_open_image = image;
    // Option 0 puts off the real mount until a volume is first used, so an unreadable partition
    // does not stop work on the other.
    for (int v = 0; v < FF_VOLUMES; v++) f_mount(&g_fs[v], (std::to_string(v) + ":").c_str(), 0);
}

FATFS* card_mount(const CardPath& c) {
    card_open_image(c.image);
    FATFS* fs;
    DWORD n;
    // f_getfree forces the delayed mount and hands back the volume's FATFS; the free count itself
    // is not used.
    FRESULT r = f_getfree(c.drive().c_str(), &n, &fs);
    if (r == FR_NO_FILESYSTEM) die(c.image + ": " + no_volume_reason(c.partition));
    check(r, c.image);
    return fs;
}

bool is_open_image(const std::string& host_path) {
    struct stat st;
    return !g_open_image.empty() && stat(host_path.c_str(), &st) == 0 && st.st_dev == g_image_stat.st_dev &&
           st.st_ino == g_image_stat.st_ino;
}

bool card_is_dir(const CardPath& c) {
    // Answered without f_stat, which has no directory entry to report for the root.
    if (c.path == "/" || c.path.empty()) return true;
    FILINFO fi;
    return f_stat(c.full().c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR);
}

std::vector<std::string> card_names(const CardPath& c) {
    std::vector<std::string> names;
    DIR d;
    FILINFO fi;
    check(f_opendir(&d, c.full().c_str()), c.shown());
    FRESULT r;
    // An empty name marks the end of the directory. An error ends the loop as well, hence the
    // check after it.
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        check_name(c.shown(), fi.fname);
        names.push_back(fi.fname);
    }
    check(r, c.shown());
    f_closedir(&d);
    return names;
}

// Comparing partitions is enough because only one image can be open.
bool same_volume(const CardPath& x, const CardPath& y) { return x.partition == y.partition; }

// Compares entries rather than text, so names differing only in case match. A file that does not
// exist yet gives false.
bool card_same_file(const CardPath& x, const CardPath& y) {
    EntryId a, b;
    return same_volume(x, y) && card_file_id(x, &a) && card_file_id(y, &b) && a == b;
}

// Tries each leading directory of target, so "/a/b" is tested as "/", "/a" and "/a/b"; dir
// therefore counts as inside itself. Prefixes that are missing or are files are passed over, which
// allows a target not yet created.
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

}  // namespace sdimage
