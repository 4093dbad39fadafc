#include "sim_host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// As many links as the host follows before it says ELOOP.
constexpr int kMostLinks = 40;

std::string beside(const std::string& resolved) { return resolved + ".saving"; }

std::string cannot_write(const std::string& what) {
    return "cannot be written: " + what + " (is its folder there and writable?)";
}

}  // namespace

std::string sim_host_file_resolve(const std::string& path) {
    fs::path p = path;
    for(int hops = 0; hops < kMostLinks; hops++) {
        std::error_code ec;
        if(!fs::is_symlink(fs::symlink_status(p, ec))) break;
        const fs::path target = fs::read_symlink(p, ec);
        if(ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

bool sim_host_file_check_savable(const std::string& path, std::string* error) {
    const std::string temporary = beside(sim_host_file_resolve(path));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) {
        *error = cannot_write(std::strerror(errno));
        return false;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

bool sim_host_file_save(const std::string& path, const uint8_t* bytes, size_t size, std::string* error) {
    const std::string resolved = sim_host_file_resolve(path);
    const std::string temporary = beside(resolved);
    // The new file keeps the old one's permissions.
    struct stat old {};
    const mode_t mode = ::stat(resolved.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if(fd < 0) {
        *error = cannot_write(std::strerror(errno));
        return false;
    }
    if(mode != 0644) ::fchmod(fd, mode);  // past the umask
    size_t done = 0;
    int failure = 0;
    while(done < size && !failure) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if(n > 0) done += size_t(n);
        else if(n < 0 && errno != EINTR) failure = errno;
    }
    // No fsync: the rename already keeps a run that stops midway from leaving
    // half a file, and a flush to the disk guards only against the host losing
    // power, at up to a fifth of a second of wall time a run on a busy disk.
    if(::close(fd) != 0 && !failure) failure = errno;
    if(!failure && ::rename(temporary.c_str(), resolved.c_str()) != 0) {
        *error = std::string("cannot be replaced: ") + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if(failure) {
        *error = cannot_write(std::strerror(failure));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
