// yora-sim: boots the device image on the simulated CPU, its console on
// standard output, and stops by itself saying why (standard error) with an
// exit status per reason.
#include <cstdio>
#include <memory>
#include <string>

#include "chip_flash_host.h"
#include "console_model.h"
#include "flash_model.h"
#include "main.h"
#include "memmgr_heap.h"
#include "sim_kernel.h"
#include "sim_options.h"
#include "sim_run_files.h"
#include "sim_power.h"
#include "yora_hal_host.h"
#include "yora_hal_sdmmc_host.h"

namespace {
constexpr int kExitUsage = 64;
}

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    bool help = false;
    if(!sim_options_parse(argc, argv, &options, &error, &help)) {
        std::fprintf(stderr, "yora-sim: %s\n%s", error.c_str(), sim_options_usage());
        return kExitUsage;
    }
    if(help) {
        std::fputs(sim_options_usage(), stdout);
        return 0;
    }

    SimKernelConfig config = sim_kernel_config_default();
    config.clock = options.clock;
    config.time_limit_ns = options.time_limit_ms * 1000000ULL;
    sim_kernel_reset(&config);
    console_model_configure(nullptr);
    yora_hal_host_set_debugger_attached(options.debugger);

    // The option-byte reload resets the chip: the run ends as restarted.
    FlashModelConfig flash_config;
    flash_config.on_reset = chip_flash_host_restart_device;
    std::unique_ptr<FlashModel, void (*)(FlashModel*)> flash(flash_model_alloc(flash_config), flash_model_free);
    if(!sim_run_files_load({options.flash_path, options.backup_sram_path}, flash.get(), &error)) {
        std::fprintf(stderr, "yora-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    chip_flash_host_attach(flash.get());

    SdCardModel* card = nullptr;
    if(!options.card_image_path.empty()) {
        card = sdcard_model_open_image(options.card_image_path.c_str(), SdCardConfig{}, &error);
        if(!card) {
            std::fprintf(stderr, "yora-sim: --card %s: %s\n", options.card_image_path.c_str(), error.c_str());
            return kExitUsage;
        }
        if(sdcard_model_config(card).faults.write_protected) {
            std::fprintf(stderr, "yora-sim: --card %s: the image may not be written; the card is write-protected\n",
                         options.card_image_path.c_str());
        }
    }
    yora_hal_sdmmc_host_attach(card);
    sim_power_attach(options.power);

    yora_device_main();
    sim_power_detach();
    yora_hal_sdmmc_host_attach(nullptr);
    sdcard_model_free(card);
    chip_flash_host_attach(nullptr);
    sim_run_files_save();

    const SimKernelEnd reason = sim_kernel_end_reason();
    const char* message = sim_kernel_end_message();
    std::fflush(stdout);
    std::fprintf(stderr, "yora-sim: stopped: %s%s%s (device time %llu ms)\n", sim_kernel_end_name(reason),
                 message ? ": " : "", message ? message : "",
                 (unsigned long long)(sim_time_now_ns() / 1000000ULL));
    // The heap's smallest-free watermark over the run is a figure we track.
    char heap_stats[96];
    memmgr_heap_format_stats(heap_stats, sizeof heap_stats);
    std::fprintf(stderr, "yora-sim: %s\n", heap_stats);
    return sim_kernel_exit_status(reason);
}
