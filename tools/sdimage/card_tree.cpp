#include "card_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sdimage {
namespace {

std::string strip_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string base_name(const std::string& p) {
    std::string s = strip_slashes(p);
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
    if (to.is_dir()) die(to.shown() + " is a directory: the file " + from.shown() + " cannot replace it");
    if (from.card) check(f_open(&fin, from.c.full().c_str(), FA_READ), from.shown());
    else if (!(hin = fopen(from.host.c_str(), "rb"))) die(from.host + ": cannot be read: " + strerror(errno));
    // Said before anything is written: the short write at 4 GiB would read as "volume full".
    struct stat st;
    uint64_t size = from.card ? fin.obj.objsize : fstat(fileno(hin), &st) == 0 ? (uint64_t)st.st_size : 0;
    if (to.card && to.fs->fs_type != FS_EXFAT && size > 0xFFFFFFFFu)
        die(from.shown() + " has " + std::to_string(size) + " bytes: a FAT volume holds files up to 4 GiB - 1 byte");
    const std::string copying = " (copying " + from.shown() + ")";
    if (to.card) {
        check(f_open(&fout, to.c.full().c_str(), FA_WRITE | FA_CREATE_ALWAYS), to.shown() + copying);
        set_writing(&fout, to.c.full());
    } else {
        // Only a plain file is taken away after a failure, never /dev/null or the like.
        struct stat was;
        const bool plain = lstat(to.host.c_str(), &was) != 0 || S_ISREG(was.st_mode);
        if (!(hout = fopen(to.host.c_str(), "wb"))) die(to.host + ": cannot be written: " + strerror(errno) + copying);
        if (plain) set_host_partial(to.host);
    }
    for (;;) {
        size_t n;
        if (from.card) {
            UINT br;
            check(f_read(&fin, buf, sizeof buf, &br), from.shown());
            n = br;
        } else {
            n = fread(buf, 1, sizeof buf, hin);
            if (ferror(hin)) die(from.host + ": read error: " + strerror(errno));
        }
        if (n == 0) break;
        if (to.card) {
            UINT bw;
            check(f_write(&fout, buf, (UINT)n, &bw), to.shown() + copying);
            if (bw != n) die(to.shown() + ": the volume is full" + copying);
        } else if (fwrite(buf, 1, n, hout) != n) {
            die(to.host + ": write error: " + strerror(errno) + copying);
        }
    }
    if (from.card) f_close(&fin);
    else fclose(hin);
    if (to.card) {
        FRESULT r = f_close(&fout);
        set_writing(nullptr);
        check(r, to.shown() + copying);
    } else {
        int r = fclose(hout);
        set_host_partial("");
        if (r != 0) die(to.host + ": write error: " + strerror(errno) + copying);
    }
}

std::vector<std::string> list_names(const Place& dir) {
    if (dir.card) return card_names(dir.c);
    // The host's dirent.h has its own DIR; std::filesystem keeps clear of it.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.host, ec)) names.push_back(e.path().filename().string());
    if (ec) die(dir.host + ": cannot be listed: " + ec.message());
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

// Where each source lands in `dir` on the card. The card's names ignore case
// (as the volume folds it) and trailing dots and spaces, so two host names may
// be one card name; the volume itself is asked, through empty files made in a
// scratch folder beside, so whatever it folds is caught before anything is copied.
struct Landing {
    std::string name;    // the name in `dir`
    std::string source;  // as shown to the user
};

void refuse_name_clashes(const Place& dir, const std::vector<Landing>& landings) {
    if (!dir.card || landings.size() < 2) return;
    Place scratch = dir.child(".sdimage-name-check");
    check(f_mkdir(scratch.c.full().c_str()), dir.shown());
    std::string clash;
    std::vector<const Landing*> made;
    for (const Landing& l : landings) {
        FIL f;
        Place probe = scratch.child(l.name);
        FRESULT r = f_open(&f, probe.c.full().c_str(), FA_WRITE | FA_CREATE_NEW);
        if (r == FR_OK) {
            f_close(&f);
            made.push_back(&l);
            continue;
        }
        if (r == FR_EXIST) {
            for (const Landing* m : made) {
                Place other = scratch.child(m->name);
                if (card_same_file(probe.c, other.c))
                    clash = m->source + " and " + l.source + " would both be " + dir.child(l.name).shown() +
                            ": card names ignore case and trailing dots and spaces; copy them one at a time";
            }
            if (clash.empty()) clash = l.source + ": lands on a name already taken on the card";
        } else {
            clash = l.source + ": cannot be named " + dir.child(l.name).shown() + " on the card";
        }
        break;
    }
    // The scratch folder goes before any message, so a refusal changes nothing.
    for (const auto& n : card_names(scratch.c)) f_unlink(scratch.child(n).c.full().c_str());
    check(f_unlink(scratch.c.full().c_str()), scratch.shown());
    if (!clash.empty()) die(clash);
}

// What a host entry found while walking a folder is: links to directories
// are not followed (a link back up would never end), links to files are
// copied as those files, and what is neither is skipped; each skip is said.
enum class Found { File, Dir, Skipped };

Found host_entry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) die(path + ": " + strerror(errno));
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(path.c_str(), &target) != 0) {
            note("skipped " + path + ": a symbolic link to nothing (" + strerror(errno) + ")");
            return Found::Skipped;
        }
        if (S_ISDIR(target.st_mode)) {
            note("skipped " + path + ": a symbolic link to a directory, not followed");
            return Found::Skipped;
        }
        st = target;
    }
    if (S_ISDIR(st.st_mode)) return Found::Dir;
    if (S_ISREG(st.st_mode)) return Found::File;
    note("skipped " + path + ": not a regular file or directory");
    return Found::Skipped;
}

void copy_any(const Place& from, const Place& to, bool recursive, bool named);

void copy_contents(const Place& from, const Place& to) {
    make_dir(to);
    std::vector<std::string> names = list_names(from);
    // Names read from one card folder are distinct on any card; host names may not be.
    std::vector<Landing> landings;
    if (!from.card)
        for (const auto& n : names) landings.push_back({n, from.child(n).shown()});
    refuse_name_clashes(to, landings);
    for (const auto& n : names) copy_any(from.child(n), to.child(n), true, false);
}

// `named`: the user gave this source, so a link there is followed as given.
void copy_any(const Place& from, const Place& to, bool recursive, bool named) {
    bool dir;
    if (!from.card && !named) {
        Found f = host_entry(from.host);
        if (f == Found::Skipped) return;
        dir = f == Found::Dir;
    } else {
        if (!from.exists()) die(from.shown() + ": no such file or directory");
        dir = from.is_dir();
        struct stat st;
        // A pipe or device would block or never end.
        if (!from.card && !dir && (stat(from.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            die(from.host + ": not a regular file or directory");
    }
    if (!dir) return copy_file(from, to);
    if (!recursive) die(from.shown() + " is a directory (use cp -r)");
    copy_contents(from, to);
}

// A source whose last part is "." or "..", or a card's root, names a folder
// with no name of its own: its contents go into the destination, as cp does
// with "DIR/.".
bool names_contents(const std::string& text, const Place& src) {
    if (src.card) return src.c.path == "/";
    std::string last = base_name(text);
    return last == "." || last == "..";
}

}  // namespace

void tree_copy(const std::vector<std::string>& sources, const std::string& dst_text, bool recursive) {
    Place dst = place(dst_text);
    bool into = dst.exists() && dst.is_dir();
    if (sources.size() > 1 && !into) die(dst.shown() + ": copying several sources needs an existing directory");
    std::vector<Place> srcs;
    std::vector<Landing> landings;
    for (const auto& s : sources) {
        srcs.push_back(place(s));
        const Place& src = srcs.back();
        if (!src.exists()) die(src.shown() + ": no such file or directory");
        if (!names_contents(s, src)) landings.push_back({base_name(src.card ? src.c.path : src.host), src.shown()});
    }
    if (into) refuse_name_clashes(dst, landings);
    for (size_t i = 0; i < sources.size(); i++) {
        const Place& src = srcs[i];
        const bool contents = names_contents(sources[i], src);
        Place to = into && !contents ? dst.child(base_name(src.card ? src.c.path : src.host)) : dst;
        if (!src.card && !to.card) die(src.shown() + " -> " + to.shown() + ": neither side is on a card (use cp)");
        // "DIR/" names a directory; a file copied there must not become a file called DIR.
        if (!into && dst_text.back() == '/' && src.exists() && !src.is_dir()) die(dst.shown() + ": no such directory");
        if (src.card && to.card && src.is_dir() && card_inside(src.c, to.c))
            die("cannot copy " + src.shown() + " into itself (" + to.shown() + ")");
        if (contents) {
            if (!src.is_dir()) die(src.shown() + ": not a directory");
            if (!recursive) die(src.shown() + " is a directory (use cp -r)");
            copy_contents(src, to);
        } else {
            copy_any(src, to, recursive, true);
        }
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

void card_make_dirs(const CardPath& c) {
    CardPath at = c;
    for (size_t i = 1; i <= c.path.size(); i++) {
        if (i != c.path.size() && c.path[i] != '/') continue;
        at.path = c.path.substr(0, i);
        FILINFO fi;
        FRESULT r = f_stat(at.full().c_str(), &fi);
        if (r == FR_OK && !(fi.fattrib & AM_DIR)) die(at.shown() + ": exists and is not a directory");
        if (r != FR_OK) check(f_mkdir(at.full().c_str()), at.shown());
    }
}

}  // namespace sdimage
