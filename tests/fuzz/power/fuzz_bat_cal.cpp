// The battery calibration reader on arbitrary files: a file is either refused
// or gives a calibration whose every lookup stays inside its rows and
// returns a level of 0..100.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host_dir_storage.h"
#include "power_bat_cal.h"
#include "yora_core.h"

namespace {
Storage* g_storage = nullptr;
std::string g_root;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yora_log_init();
    yora_log_set_level(YoraLogLevelNone);
    // Under TMPDIR (scripts/fuzz-all points it at a tmpfs): a file written per
    // input on a busy disk waits for the disk.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bat_cal_fuzz_XXXXXX").string();
    if(!mkdtemp(tmpl.data())) abort();
    g_root = tmpl;
    HostDirStorageConfig config;
    config.root = g_root;
    g_storage = host_dir_storage_alloc(config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen((g_root + "/x.bat_cal").c_str(), "wb");
    if(!f) abort();
    if(size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    PowerBatCalibration* cal = power_load_bat_calibration_from(g_storage, "/ext/x.bat_cal");
    if(host_dir_storage_open_files(g_storage) != 0) abort();
    if(!cal) return 0;
    if(cal->percent_points < 4 || cal->current_points == 0 || cal->current_range == 0) abort();
    if(16 + size_t(cal->current_points) * (cal->percent_points + 4u) > size) abort();
    const uint16_t voltages[] = {0, 5, 3000, 3700, 4200, 65535};
    const int16_t currents[] = {-32768, -3000, -1, 0, 1, 2, 3000, 32767};
    for(uint16_t v : voltages) {
        for(int16_t i : currents) {
            if(power_get_battery_charge(cal, v, i) > 100) abort();
        }
    }
    power_free_bat_calibration(cal);
    return 0;
}
