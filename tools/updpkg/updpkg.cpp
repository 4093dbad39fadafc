// updpkg: builds a staged update (manifest, DfuSe file, co-processor images,
// resources archive with its Manifest, stage file) and puts it on a simulator
// card image with the pointer file and a session file, through our own
// filesystem layer. Everything is read and checked before the card is touched.
#include <cJSON.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card_package.h"
#include "card_place.h"
#include "dfuse_writer.h"
#include "resources_archive.h"

namespace fs = std::filesystem;

namespace updpkg {
namespace {

using sdimage::die;

// Default for --target, which is written into the manifest as it stands.
constexpr unsigned kDeviceTarget = 21;

// What the command line asked for. The four flags on the last line reach only the session file: a
// component that is given and also skipped is still packed, but its session entry is false.
struct Options {
    std::string card, dir = "/update", dfu, radio_stack, coprocessor_fw, resources, stage, name = "update";
    std::vector<std::string> bins;
    uint32_t flash_kib = kDefaultFlashKib;
    unsigned target = kDeviceTarget;
    uint64_t timestamp = 0;
    // Kept apart from the value so that --timestamp 0 is not taken for no timestamp.
    bool timestamp_set = false;
    bool firmware = true, radio = true, coprocessor = true, resource_files = true;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: updpkg --card IMAGE [--dir /PATH] [--dfu FILE | --bin FILE@ADDRESS ...] [--flash-kib N]\n"
                 "              [--radio-stack FILE] [--coprocessor-fw FILE] [--resources FOLDER|FILE.tar]\n"
                 "              [--stage FILE] [--target N] [--name TEXT] [--timestamp SECONDS]\n"
                 "              [--skip-firmware] [--skip-radio-stack] [--skip-coprocessor-fw] [--skip-resources]\n"
                 "  The package goes into partition 2 (/ext) at --dir (default /update), the pointer file\n"
                 "  /ext/.sys_update.txt names its manifest, and /ext/.update_session.json selects what installs\n"
                 "  (every component unless skipped). See the README.\n");
    std::exit(2);
}

// Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8.
uint64_t number(const std::string& text, const std::string& what) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old value would look like a
    // failure. It would also accept a minus sign and wrap the value, which is why that is tested
    // below.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if(text.empty() || text[0] == '-' || *end || errno) die(what + ": '" + text + "' is not a whole number");
    return v;
}

// When an option is repeated the last value counts, except for --bin, which adds one more element
// each time.
Options parse(int argc, char** argv) {
    Options o;
    for(int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value, so that the loop does not read it as an option next.
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) die(a + " needs a value");
            return argv[++i];
        };
        if(a == "--card") o.card = value();
        else if(a == "--dir") o.dir = value();
        else if(a == "--dfu") o.dfu = value();
        else if(a == "--bin") o.bins.push_back(value());
        else if(a == "--flash-kib") o.flash_kib = uint32_t(number(value(), a));
        else if(a == "--radio-stack") o.radio_stack = value();
        else if(a == "--coprocessor-fw") o.coprocessor_fw = value();
        else if(a == "--resources") o.resources = value();
        else if(a == "--stage") o.stage = value();
        else if(a == "--target") o.target = unsigned(number(value(), a));
        else if(a == "--name") o.name = value();
        else if(a == "--timestamp") o.timestamp = number(value(), a), o.timestamp_set = true;
        else if(a == "--skip-firmware") o.firmware = false;
        else if(a == "--skip-radio-stack") o.radio = false;
        else if(a == "--skip-coprocessor-fw") o.coprocessor = false;
        else if(a == "--skip-resources") o.resource_files = false;
        else if(a == "--help" || a == "-h") usage();
        else die("unknown option " + a + " (updpkg --help)");
    }
    if(o.card.empty()) die("--card IMAGE is needed (updpkg --help)");
    if(!o.dfu.empty() && !o.bins.empty()) die("give the main firmware as --dfu or as --bin files, not both");
    if(o.target > 255) die("--target is one byte (0 to 255)");
    // The folder is pasted between /ext and /update.json to form the pointer, so it must start
    // with a slash and not end in one: /update/v2 passes, /update/ and /a/../b do not.
    if(o.dir.empty() || o.dir[0] != '/' || o.dir == "/" || o.dir.find("//") != std::string::npos ||
       o.dir.back() == '/' || o.dir.find("/./") != std::string::npos || o.dir.find("/..") != std::string::npos)
        die("--dir is a folder below the card's root, such as /update/v2");
    return o;
}

// Reads a whole input file or dies, so callers need no error path. The type is checked first
// because a folder may open as a stream on some systems.
std::vector<uint8_t> read_input(const std::string& path, const std::string& what) {
    std::error_code ec;
    if(!fs::is_regular_file(path, ec)) die(what + " " + path + ": no such file");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    if(!in || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        die(what + " " + path + ": cannot be read");
    return bytes;
}

// Gathers the elements from either source; parse has already refused a mix of the two. A DfuSe
// input is taken apart and written anew by main, so the elements of several targets end up in one.
std::vector<FirmwareElement> firmware_elements(const Options& o) {
    std::vector<FirmwareElement> elements;
    std::string why;
    if(!o.dfu.empty()) {
        if(!dfuse_read(read_input(o.dfu, "DfuSe file"), &elements, &why)) die(o.dfu + ": " + why);
        for(FirmwareElement& e : elements) e.origin = o.dfu + " " + e.origin;
    }
    for(const std::string& b : o.bins) {
        const size_t at = b.rfind('@');
        if(at == std::string::npos || at == 0) die("--bin takes FILE@ADDRESS, such as app.bin@0x08040000: " + b);
        const std::string file = b.substr(0, at);
        elements.push_back({uint32_t(number(b.substr(at + 1), "address of " + file)), read_input(file, "firmware"), file});
        // The cast above has already cut the address to 32 bits, so the full value is tested here.
        // Without this, 0x108000000 would turn into 0x08000000 and pass the flash check below.
        if(number(b.substr(at + 1), file) > UINT32_MAX) die(file + ": the address is above 32 bits");
    }
    const std::string problem = firmware_elements_check(elements, o.flash_kib);
    if(!problem.empty()) die(problem);
    return elements;
}

// A source that does not exist is no folder either, so it goes to read_input, which dies with its
// name.
std::vector<ResourceEntry> resource_entries(const std::string& source) {
    std::vector<ResourceEntry> entries;
    std::string why;
    std::error_code ec;
    bool ok = fs::is_directory(source, ec) ? resources_from_folder(source, &entries, &why)
                                           : resources_from_tar(read_input(source, "resources archive"), &entries, &why);
    if(!ok) die("resources " + source + ": " + why);
    return entries;
}

// The text alone, with no NUL at the end.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Takes ownership: the object is deleted here and must not be used afterwards. The text is copied
// before its buffer is freed.
std::string json_text(cJSON* object) {
    char* printed = cJSON_Print(object);
    std::string text = printed;
    cJSON_free(printed);
    cJSON_Delete(object);
    return text + "\n";
}

}  // namespace
}  // namespace updpkg

// Builds the manifest and the package side by side, then the two root files, and hands all of it
// to card_put_package in one call. Input errors end the run before that call. The manifest's text
// is made after the last add, because json_text deletes the object, and it goes to the front of
// the package.
int main(int argc, char** argv) {
    using namespace updpkg;
    sdimage::set_program_name("updpkg");
    const Options o = parse(argc, argv);
    std::vector<CardFile> package;
    cJSON* manifest = cJSON_CreateObject();
    cJSON_AddNumberToObject(manifest, "version", 1);
    cJSON_AddNumberToObject(manifest, "target", o.target);
    cJSON_AddStringToObject(manifest, "update_name", o.name.c_str());
    // Keeps the manifest and the package in step: each file is named under its key and queued
    // under the same name.
    auto add = [&](const char* key, const std::string& file, std::vector<uint8_t> data) {
        cJSON_AddStringToObject(manifest, key, file.c_str());
        package.push_back({file, std::move(data)});
    };
    // The updater checks only the stage file's CRC; without one given, a
    // small file naming the update stands in.
    std::vector<uint8_t> stage = o.stage.empty() ? bytes_of("updater stage of " + o.name + "\n")
                                                 : read_input(o.stage, "stage file");
    // Must come before the next line, which moves the bytes away. A double holds any 32-bit value
    // exactly, so the CRC loses nothing as a JSON number.
    cJSON_AddNumberToObject(manifest, "updater_stage_crc32", double(uint32_t(crc32(0, stage.data(), uInt(stage.size())))));
    add("updater_stage", "stage.bin", std::move(stage));
    // firmware_elements dies on an element that fails the flash check, so dfuse_write gets checked
    // elements only.
    if(!o.dfu.empty() || !o.bins.empty()) add("updater_dfu", "firmware.dfu", dfuse_write(firmware_elements(o)));
    if(!o.radio_stack.empty()) add("updater_sil_radio_fw", "radio_stack.rps", read_input(o.radio_stack, "radio stack"));
    if(!o.coprocessor_fw.empty())
        add("updater_sil_fw", "coprocessor_fw.rps", read_input(o.coprocessor_fw, "co-processor firmware"));
    // Without --resources there is neither an archive nor a key for one.
    if(!o.resources.empty()) {
        std::vector<uint8_t> tar;
        std::string why;
        // The clock is read once, so the Manifest and the tar headers agree. Give --timestamp to
        // get the same archive from the same input again.
        const uint64_t when = o.timestamp_set ? o.timestamp : uint64_t(std::time(nullptr));
        if(!resources_tar_write(resource_entries(o.resources), when, &tar, &why)) die(why);
        add("updater_resources", "resources.tar", std::move(tar));
    }
    package.insert(package.begin(), CardFile{"update.json", bytes_of(json_text(manifest))});

    // These values come from the skip flags, not from which files were given.
    cJSON* session = cJSON_CreateObject();
    cJSON_AddBoolToObject(session, "do_update_u5_firmware", o.firmware);
    cJSON_AddBoolToObject(session, "do_update_917_firmware", o.coprocessor);
    cJSON_AddBoolToObject(session, "do_update_917_radio_stack", o.radio);
    cJSON_AddBoolToObject(session, "do_update_resources", o.resource_files);
    // The pointer is the manifest's path as bare text: a line end would become part of it.
    const std::vector<CardFile> root = {{".sys_update.txt", bytes_of("/ext" + o.dir + "/update.json")},
                                        {".update_session.json", bytes_of(json_text(session))}};
    // The only step here that writes to the card; it takes the package and the root files
    // together.
    card_put_package(o.card, o.dir, package, root);
    // Printed once the card call has returned, in package order, so update.json comes first. The 2
    // after the colon is the partition.
    for(const CardFile& f : package) std::printf("%s:2%s/%s %zu bytes\n", o.card.c_str(), o.dir.c_str(), f.path.c_str(), f.data.size());
    for(const CardFile& f : root) std::printf("%s:2/%s %zu bytes\n", o.card.c_str(), f.path.c_str(), f.data.size());
    return 0;
}
