/*
 * Fills the internal flash and the backup SRAM from host files before a run and writes them back
 * once when it ends. A successful load remembers the paths and the flash model and registers the
 * save with atexit. The flash pointer doubles as the mark that a save is due: the first save
 * clears it, so a later one returns at once.
 */
#include "sim_run_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "sim_flash_file.h"
#include "sim_host_file.h"
#include "yora_hal_host.h"

namespace {

SimRunFiles g_files;
FlashModel* g_flash = nullptr;
// An atexit handler cannot be withdrawn, so a second load must not register another.
bool g_armed = false;

// The whole memory or nothing: a short file's bytes would leave a record the
// device reads as valid while the note says it starts blank.
bool load_backup_sram(const std::string& path, std::string* why) {
    const std::string file = sim_host_file_resolve(path);
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if(ec) {
        *why = ec.message();
        return false;
    }
    if(size != kYoraHalHostBackupSramSize) {
        *why = "holds " + std::to_string(size) + " bytes, the backup SRAM has " +
               std::to_string(kYoraHalHostBackupSramSize);
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if(!in.read(reinterpret_cast<char*>(yora_hal_host_backup_sram()), kYoraHalHostBackupSramSize)) {
        // A failed read may already have stored some of the bytes.
        yora_hal_host_backup_sram_clear();
        *why = "cannot be read";
        return false;
    }
    return true;
}

void save_at_exit() { sim_run_files_save(); }

}  // namespace

bool sim_run_files_load(const SimRunFiles& files, FlashModel* flash, std::string* error) {
    // The flash comes first: when its file is refused, this call has armed no save that could
    // overwrite it at exit.
    if(!files.flash_path.empty() && !sim_flash_file_load(flash, files.flash_path, error)) {
        *error = "--flash " + files.flash_path + ": " + *error;
        return false;
    }
    yora_hal_host_backup_sram_clear();
    std::string why;
    if(!files.backup_sram_path.empty() && !load_backup_sram(files.backup_sram_path, &why)) {
        std::fprintf(stderr, "yora-sim: --backup-sram %s: %s; starting with a blank one\n",
                     files.backup_sram_path.c_str(), why.c_str());
    }
    g_files = files;
    g_flash = flash;
    if(!g_armed) std::atexit(save_at_exit);
    g_armed = true;
    return true;
}

void sim_run_files_save() {
    if(!g_flash) return;
    std::string error;
    // A failed flash save is only reported, so the backup SRAM still gets its turn.
    if(!g_files.flash_path.empty() && !sim_flash_file_save(g_flash, g_files.flash_path, &error)) {
        std::fprintf(stderr, "yora-sim: could not save the internal flash to %s: %s\n", g_files.flash_path.c_str(),
                     error.c_str());
    }
    if(!g_files.backup_sram_path.empty() &&
       !sim_host_file_save(g_files.backup_sram_path, yora_hal_host_backup_sram(), kYoraHalHostBackupSramSize,
                           &error)) {
        std::fprintf(stderr, "yora-sim: could not save the backup SRAM to %s: %s\n",
                     g_files.backup_sram_path.c_str(), error.c_str());
    }
    g_flash = nullptr;
}
