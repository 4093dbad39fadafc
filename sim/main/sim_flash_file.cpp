#include "sim_flash_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "chip_flash.h"
#include "flash_model.h"

namespace {

uint8_t* main_flash(FlashModel* model) {
    return flash_model_memory(model, CHIP_FLASH_BASE, flash_model_size_bytes(model));
}

}  // namespace

bool sim_flash_file_load(FlashModel* model, const std::string& path, std::string* error) {
    const uint32_t size = flash_model_size_bytes(model);
    std::error_code ec;
    if(!std::filesystem::exists(path, ec)) return sim_flash_file_save(model, path, error);
    const uintmax_t file_size = std::filesystem::file_size(path, ec);
    if(ec) {
        *error = "cannot read its size: " + ec.message();
        return false;
    }
    if(file_size != size) {
        *error = "holds " + std::to_string(file_size) + " bytes, the internal flash has " + std::to_string(size) +
                 "; give a flash image of that size, or a path that does not exist yet for an erased flash";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if(!in.read(reinterpret_cast<char*>(main_flash(model)), size)) {
        *error = "cannot be read";
        return false;
    }
    return true;
}

bool sim_flash_file_save(FlashModel* model, const std::string& path, std::string* error) {
    const std::string temporary = path + ".saving";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if(!out.write(reinterpret_cast<const char*>(main_flash(model)), flash_model_size_bytes(model)) ||
           !out.flush()) {
            *error = "cannot be written (is its folder there and writable?)";
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if(ec) {
        *error = "cannot be replaced: " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
