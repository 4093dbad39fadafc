/*
 * Copies the model's whole main flash to and from a host file. Load reads the bytes straight into
 * the model's memory, or hands over to save when the file does not exist, so the model must be
 * freshly erased for the new file to be an erased image. Both take address and size from the
 * model.
 */
#include "sim_flash_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "chip_flash.h"
#include "flash_model.h"
#include "sim_host_file.h"

namespace {

uint8_t* main_flash(FlashModel* model) {
    return flash_model_memory(model, CHIP_FLASH_BASE, flash_model_size_bytes(model));
}

}  // namespace

bool sim_flash_file_load(FlashModel* model, const std::string& path, std::string* error) {
    const uint32_t size = flash_model_size_bytes(model);
    const std::string file = sim_host_file_resolve(path);
    std::error_code ec;
    if(!std::filesystem::exists(file, ec)) return sim_flash_file_save(model, file, error);
    const uintmax_t file_size = std::filesystem::file_size(file, ec);
    if(ec) {
        *error = "cannot read its size: " + ec.message();
        return false;
    }
    // A shorter file would fill only part of the flash and a longer one would lose its tail, so
    // only an exact match is loaded.
    if(file_size != size) {
        *error = "holds " + std::to_string(file_size) + " bytes, the internal flash has " + std::to_string(size) +
                 "; give a flash image of that size, or a path that does not exist yet for an erased flash";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if(!in.read(reinterpret_cast<char*>(main_flash(model)), size)) {
        *error = "cannot be read";
        return false;
    }
    // Found now rather than after the run, whose flash would be lost.
    return sim_host_file_check_savable(file, error);
}

bool sim_flash_file_save(FlashModel* model, const std::string& path, std::string* error) {
    return sim_host_file_save(path, main_flash(model), flash_model_size_bytes(model), error);
}
