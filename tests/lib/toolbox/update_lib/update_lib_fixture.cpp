#include "update_lib_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "chip_flash_host.h"
#include "dfuse_fixture.h"
#include "flash_model.h"
#include "host_dir_storage.h"
#include "yora_core.h"

namespace {

std::string g_log_text;

void capture_log(const uint8_t* data, size_t size, void*) { g_log_text.append(reinterpret_cast<const char*>(data), size); }

const YoraLogHandler kCapture = {capture_log, nullptr};

}  // namespace

UpdateLibFixture::UpdateLibFixture(unsigned flash_size_kib) {
    yora_log_init();
    yora_log_set_level(YoraLogLevelTrace);
    yora_log_add_handler(kCapture);
    char tmpl[] = "/tmp/update_lib_XXXXXX";
    if(!mkdtemp(tmpl)) throw std::runtime_error("cannot make a scratch directory in /tmp");
    dir_ = tmpl;
    HostDirStorageConfig config;
    config.root = dir_;
    storage_ = host_dir_storage_alloc(config);
    FlashModelConfig flash;
    flash.flash_size_kib_word = uint16_t(flash_size_kib);
    flash_ = flash_model_alloc(flash);
    chip_flash_host_attach(flash_);
    take_log();
}

UpdateLibFixture::~UpdateLibFixture() {
    for(File* f : files_) storage_file_free(f);
    chip_flash_host_attach(nullptr);
    flash_model_free(flash_);
    host_dir_storage_free(storage_);
    std::filesystem::remove_all(dir_);
    yora_log_remove_handler(kCapture);
}

void UpdateLibFixture::put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
    write_host_file(dir_ + "/" + name, bytes);
}

void UpdateLibFixture::put(const std::string& name, const std::string& text) {
    put(name, std::vector<uint8_t>(text.begin(), text.end()));
}

File* UpdateLibFixture::open(const std::string& name) {
    File* f = storage_file_alloc(storage_);
    files_.push_back(f);
    if(!storage_file_open(f, ("/ext/" + name).c_str(), FSAM_READ, FSOM_OPEN_EXISTING))
        throw std::runtime_error("fixture cannot open " + name);
    return f;
}

// Each line "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n" becomes
// "<letter> [<tag>] <message>".
std::vector<std::string> UpdateLibFixture::take_log() {
    static const std::regex line("^\\d+ \x1b\\[[0-9;]*m\\[(.)\\]\\[([^\\]]*)\\] \x1b\\[0m(.*)$");
    std::vector<std::string> lines;
    size_t start = 0;
    for(size_t end; (end = g_log_text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string text = g_log_text.substr(start, end - start);
        std::smatch m;
        lines.push_back(std::regex_match(text, m, line) ? m[1].str() + " [" + m[2].str() + "] " + m[3].str() : text);
    }
    g_log_text.clear();
    return lines;
}

bool log_has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string run_capture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    size_t n;
    while(pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

bool have_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }
