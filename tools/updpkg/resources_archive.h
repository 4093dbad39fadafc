// The resources archive the updater unpacks into /ext: a plain ustar file
// holding the resource tree and, at its root, the "Manifest" that lists every
// folder (parents first) and file (with its MD5 and size) of that tree, which
// the next update reads to remove these resources again.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace updpkg {

struct ResourceEntry {
    std::string path;  // relative to the resources root, "/" between names
    bool is_dir;
    std::vector<uint8_t> data;
};

std::array<uint8_t, 16> md5(const std::vector<uint8_t>& data);

// The tree below `dir`, folders before what they hold, names sorted; links
// to folders are not followed, links to files are taken as those files, and
// anything else that is not a plain file or folder is refused. False with the
// reason in `why`.
bool resources_from_folder(const std::string& dir, std::vector<ResourceEntry>* entries, std::string* why);
// The same from a tar file (ustar or GNU, long names included); a "Manifest"
// at its root is dropped, since the archive gets a new one.
bool resources_from_tar(const std::vector<uint8_t>& tar, std::vector<ResourceEntry>* entries, std::string* why);

// The Manifest's text: "V:0", "T:" and `timestamp`, then "D:path" and
// "F:md5:size:path" lines in the entries' order.
std::string resource_manifest_text(const std::vector<ResourceEntry>& entries, uint64_t timestamp);

// The archive: the Manifest first, then every entry. False with `why` for a
// name a ustar header cannot hold.
bool resources_tar_write(const std::vector<ResourceEntry>& entries, uint64_t timestamp, std::vector<uint8_t>* tar,
                         std::string* why);

}  // namespace updpkg
