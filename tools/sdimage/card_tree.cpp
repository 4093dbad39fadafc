#include "card_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sdimage {
namespace {

std::string base_name(const std::string& p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t k = s.find_last_of('/');
    return k == std::string::npos ? s : s.substr(k + 1);
}

// One side of a copy.
struct Place {
    bool card = false;
    CardPath c;
    FATFS* fs = nullptr;  // the card volume, when on the card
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
    p.card = card_parse(s, &p.c);
    if (p.card) p.fs = card_mount(p.c);
    else p.host = s;
    return p;
}

void copy_file(const Place& from, const Place& to) {
    static uint8_t buf[65536];
    FIL fin, fout;
    FILE* hin = nullptr;
    FILE* hout = nullptr;
    if (from.card && to.card && card_same_file(from.c, to.c)) die(from.shown() + " and " + to.shown() + " are the same file");
    for (const Place* p : {&from, &to})
        if (!p->card && is_open_image(p->host)) die(p->host + " is the card image itself");
    if (from.card) check(f_open(&fin, from.c.full().c_str(), FA_READ), from.shown());
    else if (!(hin = fopen(from.host.c_str(), "rb"))) die(from.host + ": " + strerror(errno));
    // Said before anything is written: the short write at 4 GiB would read as "volume full".
    struct stat st;
    uint64_t size = from.card ? fin.obj.objsize : fstat(fileno(hin), &st) == 0 ? (uint64_t)st.st_size : 0;
    if (to.card && to.fs->fs_type != FS_EXFAT && size > 0xFFFFFFFFu)
        die(from.shown() + " has " + std::to_string(size) + " bytes: a FAT volume holds files up to 4 GiB - 1 byte");
    if (to.card) {
        check(f_open(&fout, to.c.full().c_str(), FA_WRITE | FA_CREATE_ALWAYS), to.shown());
        set_writing(&fout);
    } else if (!(hout = fopen(to.host.c_str(), "wb"))) {
        die(to.host + ": " + strerror(errno));
    }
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
        set_writing(nullptr);
        check(f_close(&fout), to.shown());
    } else if (fclose(hout) != 0) {
        die(to.host + ": write error");
    }
}

std::vector<std::string> list_names(const Place& dir) {
    if (dir.card) return card_names(dir.c);
    // The host's dirent.h has its own DIR; std::filesystem keeps clear of it.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.host, ec)) names.push_back(e.path().filename().string());
    if (ec) die(dir.host + ": " + ec.message());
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

}  // namespace

void tree_copy(const std::vector<std::string>& sources, const std::string& dst_text, bool recursive) {
    Place dst = place(dst_text);
    bool into = dst.exists() && dst.is_dir();
    if (sources.size() > 1 && !into) die(dst.shown() + ": copying several sources needs an existing directory");
    for (const auto& s : sources) {
        Place src = place(s);
        Place to = into ? dst.child(base_name(src.card ? src.c.path : src.host)) : dst;
        if (!src.card && !to.card) die(src.shown() + " -> " + to.shown() + ": neither side is on a card (use cp)");
        // "DIR/" names a directory; a file copied there must not become a file called DIR.
        if (!into && dst_text.back() == '/' && src.exists() && !src.is_dir()) die(dst.shown() + ": no such directory");
        if (src.card && to.card && src.is_dir() && card_inside(src.c, to.c))
            die("cannot copy " + src.shown() + " into itself (" + to.shown() + ")");
        copy_any(src, to, recursive);
    }
}

void tree_remove(const CardPath& c, bool recursive) {
    FILINFO fi;
    check(f_stat(c.full().c_str(), &fi), c.shown());
    bool dir = fi.fattrib & AM_DIR;
    if (dir && recursive) {
        CardPath sub = c;
        for (const auto& n : card_names(c)) {
            sub.path = (c.path == "/" ? "" : c.path) + "/" + n;
            tree_remove(sub, true);
        }
    }
    FRESULT r = f_unlink(c.full().c_str());
    if (r == FR_DENIED && dir && !recursive) die(c.shown() + ": directory not empty (use rm -r)");
    check(r, c.shown());
}

}  // namespace sdimage
