// yora-sim: boots the device image on the simulated CPU with every device
// model wired, its console on standard output, and stops by itself, printing
// one summary of the run on standard error with an exit status per outcome.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "chip_flash_host.h"
#include "console_model.h"
#include "flash_model.h"
#include "main.h"
#include "memmgr_heap.h"
#include "sim_coprocessor.h"
#include "sim_displays.h"
#include "sim_usart_pty.h"
#include "sim_kernel.h"
#include "sim_options.h"
#include "sim_power.h"
#include "sim_run_files.h"
#include "sim_run_summary.h"
#include "update_task.h"
#include "yora_hal_host.h"
#include "yora_hal_sdmmc_host.h"

// Read once the device has stopped, as the crash message of the summary.
extern "C" const char* volatile __yora_check_message;

namespace {

// Returned for a bad option and for a file, card image or terminal that cannot be opened, all
// before the device starts.
constexpr int kExitUsage = 64;
// How long the failure screen is left up before the run ends: time for the
// screens to show it (the device itself would stay on it).
constexpr SimTimeNs kFailureScreenNs = 2'000'000'000ull;

// Filled by on_report while the device runs, then read by main for the summary and the exit
// status.
SimUpdateWatch g_watch;
bool g_stay_on_failure = false;
bool g_power_cut = false;
// Null without --card and again after the run; global so that the pull_card event can reach it.
SdCardModel* g_card = nullptr;

// `context` says where the power went.
void power_cut(void* context) {
    // The failure screen also ends the run as halted, so this flag is what tells a power cut from
    // it in the summary. The context becomes the end message and must therefore be a C string.
    g_power_cut = true;
    sim_kernel_end(SimKernelEndHalted, static_cast<const char*>(context));
}

void pull_card(void*) {
    if(!g_card) return;
    // Starts from the card's present faults and changes one field, so the other card faults of the
    // run stay in force.
    SdCardFaults faults = sdcard_model_config(g_card).faults;
    faults.removed = true;
    sdcard_model_set_faults(g_card, faults);
}

void end_on_failure_screen(void*) {
    sim_kernel_end(SimKernelEndHalted, "update failed");
}

// The executor's screens follow the reports on fixed times: install from
// the first report, failure at the first error, success at Completed and the
// reboot screen 2500 ms later.
constexpr SimTimeNs kSuccessScreenNs = 2'500'000'000ull;

void reboot_screen(void*) {
    sim_displays_scene_changed("reboot");
}

// The overall percentages still to be snapshot on the install screen,
// ascending, and the next of them.
std::vector<int> g_snapshot_percents;
size_t g_next_snapshot_percent = 0;

// The highest asked-for percentage `percent` reaches first, or -1.
int snapshot_percent_reached(uint8_t percent) {
    // With 10, 25 and 50 asked for, a first report of 30 passes 10 and 25 and returns 25, so 10
    // gets no picture of its own. The index only moves forward: another 30 returns -1, and a
    // percentage that falls back takes nothing twice.
    int reached = -1;
    while(g_next_snapshot_percent < g_snapshot_percents.size() &&
          g_snapshot_percents[g_next_snapshot_percent] <= percent) {
        reached = g_snapshot_percents[g_next_snapshot_percent++];
    }
    return reached;
}

void on_report(const char* status, UpdateExecutorTaskStage stage, uint8_t percent, void*) {
    // Taken before the watch is updated: comparing old and new state makes the failure and success
    // branches run once, on the report that changes it, however many follow.
    const bool was_failed = g_watch.failed, was_completed = g_watch.completed, first = g_watch.stages.empty();
    sim_update_watch_report(&g_watch, status, int(stage), sim_time_now_ns());
    if(g_watch.failed && !was_failed) {
        sim_displays_scene_changed("failure");
        // With --stay-on-failure nothing is scheduled here and the time limit ends the run.
        if(!g_stay_on_failure) sim_event_schedule(sim_time_now_ns() + kFailureScreenNs, end_on_failure_screen, nullptr);
    } else if(g_watch.completed && !was_completed) {
        sim_displays_scene_changed("success");
        sim_event_schedule(sim_time_now_ns() + kSuccessScreenNs, reboot_screen, nullptr);
    } else if(!g_watch.failed && !g_watch.completed && !g_watch.stages.empty()) {
        // Tested against 0 rather than for truth because 0 is a percentage that can be asked for.
        // If the first report already reaches one, its scene is named install-N and the plain
        // install scene is not announced.
        if(const int reached = snapshot_percent_reached(percent); reached >= 0) {
            sim_displays_scene_changed(("install-" + std::to_string(reached)).c_str());
        } else if(first) {
            sim_displays_scene_changed("install");
        }
    }
}

}  // namespace

// Sets up in a fixed order: kernel, flash, card, power, co-processor, displays, timed events. The
// device then runs inside yora_device_main, and the models are taken down before the summary is
// printed.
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
    // Milliseconds to nanoseconds; sim_options_parse has already refused a limit that would
    // overflow here.
    config.time_limit_ns = options.time_limit_ms * 1000000ULL;
    config.wait_for_outside = !options.coproc_pty.empty();
    sim_kernel_reset(&config);
    console_model_configure(nullptr);
    yora_hal_host_set_debugger_attached(options.debugger);

    // The option-byte reload resets the chip: the run ends as restarted.
    FlashModelConfig flash_config;
    flash_config.on_reset = chip_flash_host_restart_device;
    flash_config.faults = options.faults.flash;
    flash_config.on_power_cut = power_cut;
    flash_config.on_power_cut_context = const_cast<char*>("during the flash operation --cut-at-flash-op names");
    std::unique_ptr<FlashModel, void (*)(FlashModel*)> flash(flash_model_alloc(flash_config), flash_model_free);
    // Loaded before the flash is attached to the chip layer, so the device never sees contents
    // that are about to change, and a bad file ends the program before any run.
    if(!sim_run_files_load({options.flash_path, options.backup_sram_path}, flash.get(), &error)) {
        std::fprintf(stderr, "yora-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    chip_flash_host_attach(flash.get());

    if(!options.card_image_path.empty()) {
        SdCardConfig card_config;
        card_config.faults = options.faults.card;
        card_config.on_power_cut = power_cut;
        card_config.on_power_cut_context = const_cast<char*>("after the card writes --cut-after-card-writes names");
        g_card = sdcard_model_open_image(options.card_image_path.c_str(), card_config, &error);
        if(!g_card) {
            std::fprintf(stderr, "yora-sim: --card %s: %s\n", options.card_image_path.c_str(), error.c_str());
            return kExitUsage;
        }
        // Protection that was not asked for comes from opening an image that cannot be written. It
        // is only reported; the run goes on with the card protected.
        if(sdcard_model_config(g_card).faults.write_protected && !options.faults.card.write_protected) {
            std::fprintf(stderr, "yora-sim: --card %s: the image may not be written; the card is write-protected\n",
                         options.card_image_path.c_str());
        }
    }
    // Done without a card too, passing null.
    yora_hal_sdmmc_host_attach(g_card);
    // The power models reset the pins: everything else on them comes after.
    sim_power_attach(options.power);
    std::unique_ptr<SimUsartPty> pty;
    std::unique_ptr<SimCoprocessor> coprocessor;
    if(!options.coproc_pty.empty()) {
        pty = SimUsartPty::open(ChipUsart2, options.coproc_pty, &error);
        if(!pty) {
            std::fprintf(stderr, "yora-sim: --coproc-pty %s\n", error.c_str());
            return kExitUsage;
        }
    } else {
        coprocessor = std::make_unique<SimCoprocessor>(options.faults.coprocessor);
    }
    SimDisplaysOptions displays;
    // In the automatic mode, output sent to a pipe or a file gets no drawing.
    displays.terminal = options.display == SimDisplayMode::Terminal ||
                        (options.display == SimDisplayMode::Auto && isatty(STDOUT_FILENO));
    displays.snapshots_dir = options.snapshots_dir;
    sim_displays_attach(displays);
    // A time of 0 means the switch was not given. The times are absolute device time.
    if(options.faults.cut_at_ns) sim_event_schedule(options.faults.cut_at_ns, power_cut, const_cast<char*>("at the time --cut-at-ns names"));
    if(options.faults.card_removed_at_ns) sim_event_schedule(options.faults.card_removed_at_ns, pull_card, nullptr);
    g_stay_on_failure = options.stay_on_failure;
    g_snapshot_percents = options.snapshot_percents;
    update_executor_task_set_report_observer(on_report, nullptr);

    // Only the device's run is timed; loading files and wiring the models is left out.
    const auto wall_start = std::chrono::steady_clock::now();
    yora_device_main();
    const auto wall_end = std::chrono::steady_clock::now();

    update_executor_task_set_report_observer(nullptr, nullptr);
    console_model_end_line();
    // A snapshot that failed is reported but does not change the exit status.
    if(!sim_displays_detach(&error)) std::fprintf(stderr, "yora-sim: --snapshots %s: %s\n", options.snapshots_dir.c_str(), error.c_str());
    // Must come before the reset below, which destroys the model holding the installed images.
    // With --coproc-pty there is no model and nothing to save.
    if(coprocessor && !options.coproc_dir.empty() && !coprocessor->save_installed(options.coproc_dir, &error)) {
        std::fprintf(stderr, "yora-sim: --coproc-dir %s: %s\n", options.coproc_dir.c_str(), error.c_str());
    }
    coprocessor.reset();
    pty.reset();
    sim_power_detach();
    yora_hal_sdmmc_host_attach(nullptr);
    // Freed only after the SDMMC layer has let go of it.
    sdcard_model_free(g_card);
    g_card = nullptr;
    chip_flash_host_attach(nullptr);
    // The flash model is still alive here, as its unique_ptr frees it when main returns.
    sim_run_files_save();

    SimRunEnd end;
    end.end = sim_kernel_end_reason();
    end.message = sim_kernel_end_message() ? sim_kernel_end_message() : "";
    end.crash_message = __yora_check_message;
    end.power_cut = g_power_cut;
    end.device_ns = sim_time_now_ns();
    end.wall_s = std::chrono::duration<double>(wall_end - wall_start).count();
    char heap_stats[96];
    memmgr_heap_format_stats(heap_stats, sizeof heap_stats);
    end.heap_stats = heap_stats;
    // Pushes out buffered console text first, so the summary on standard error comes after it.
    std::fflush(stdout);
    std::fputs(sim_run_summary_text(g_watch, end).c_str(), stderr);
    sim_displays_release_terminal();
    return sim_run_exit_status(sim_run_outcome(g_watch, end));
}
