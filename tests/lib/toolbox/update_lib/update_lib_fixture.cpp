/*
 * Builds and tears down the surroundings of an update test: a temporary host directory served as
 * storage, a flash model attached to the chip flash layer, and an emptied log. Test bodies are
 * handed to the simulated device, while put() writes straight to the host directory behind the
 * storage's back.
 */
#include "update_lib_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "chip_flash_host.h"
#include "dfuse_fixture.h"
#include "flash_model.h"
#include "outside_command.h"
#include "host_dir_storage.h"
#include "on_device.h"

UpdateLibFixture::UpdateLibFixture(unsigned flash_size_kib) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/update_lib_XXXXXX";
    if(!mkdtemp(tmpl)) throw std::runtime_error("cannot make a scratch directory in /tmp");
    dir_ = tmpl;
    storage_ = on_device_storage({dir_});
    FlashModelConfig flash;
    flash.flash_size_kib_word = uint16_t(flash_size_kib);
    flash_ = flash_model_alloc(flash);
    chip_flash_host_attach(flash_);
    // Throws away lines from before this test, so the first take_log() starts clean.
    on_device_take_log();
}

UpdateLibFixture::~UpdateLibFixture() {
    // Handles go first, while their directory still exists. The flash model is detached before it
    // is freed, so the flash layer never points at freed memory.
    for(File* f : files_) storage_file_free(f);
    chip_flash_host_attach(nullptr);
    flash_model_free(flash_);
    std::filesystem::remove_all(dir_);
}

void UpdateLibFixture::run(const std::function<void()>& body) { on_device_run(body); }

void UpdateLibFixture::put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
    write_host_file(dir_ + "/" + name, bytes);
}

void UpdateLibFixture::put(const std::string& name, const std::string& text) {
    put(name, std::vector<uint8_t>(text.begin(), text.end()));
}

File* UpdateLibFixture::open(const std::string& name) {
    File* f = storage_file_alloc(storage_);
    // Recorded before the open, so the handle is freed even when the open fails and throws.
    files_.push_back(f);
    if(!storage_file_open(f, ("/ext/" + name).c_str(), FSAM_READ, FSOM_OPEN_EXISTING))
        throw std::runtime_error("fixture cannot open " + name);
    return f;
}

std::vector<std::string> UpdateLibFixture::take_log() { return on_device_take_log(); }

bool log_has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string run_capture(const std::string& command) { return outside_command_stdout(command); }

bool have_python() { return outside_command_exists("python3"); }
