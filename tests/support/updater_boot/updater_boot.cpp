// One boot of the device as the updater runs it, minus the screens: the
// storage service on a card image, the internal flash from a file, and the
// update worker started the way the update executor starts it. Every progress
// report is printed with its device time, so that a test can judge the
// sequence and a person can read how long each stage took. The flash file is
// written back at the end of the run however it ended, so a second boot
// starts from what the first left, as the device would after a power cut.
//
//   updater-boot --card IMAGE --flash FILE [--log] [--coprocessor-images DIR] [--coproc-dir DIR]
//                [--coproc-install-ms N] [--coproc-checks-image-crc] [--coproc-crc-block-check]
//                [--coproc-pty PATH]
//                [fault switches: sim/main/sim_fault_options.h, as yora-sim takes them]
//
// --cut-at-ns ends the run at that device time, as a power cut would;
// --cut-at-flash-op cuts the power during the n-th flash erase or program
// (counted from 1), leaving it torn as the flash model's fault says;
// --cut-after-card-writes cuts it once the card has written that many blocks,
// the block being written then left old, new or mixed; --cut-seed picks the
// torn marks (the same seed, the same marks); --card-bad-after-writes makes
// the block of that write go bad as it is written; --card-removed-at-ns pulls
// the card at that device time; --card-write-protected sets its lock switch;
// --flip-byte has the flash model invert that byte once it is programmed.
// The co-processor is the bootloader model on USART2; --coprocessor-images
// writes every image it received there (stack-N.rps, firmware-N.rps), and
// --coproc-dir what it installed, as yora-sim does (nwp.rps, m4.rps). The
// co-processor switches (--coproc-silent, --coproc-fault LIST, ...) set the
// model's faults; --coproc-install-ms sets its install time and
// --coproc-checks-image-crc its own check of an image (a CRC-32 in its last
// 4 bytes) before it installs; --coproc-crc-block-check has its Kermit
// receiver take the CRC-16 block check the sender proposes (without it, it
// answers type 1, as a receiver that knows only that). --coproc-pty puts a real peer's terminal on
// USART2 instead, in real time.
//
// Standard output, one line per event:
//   report <device ns> <stage> <stage %> <overall %> <status, line breaks as \n>
//   end <restarted|halted|...> <why>
//   stage-enter <stage> <card blocks written before it> <flash operations before it>
//   stage-time <stage> <device ns spent in it>
//   flash-op <n> <erase|program|option> <address>   (every erase and program, counted as the cut counts)
//   card-writes <card blocks written in the whole run>
//   worker-stack-left-words <least stack headroom seen at a report>
//   coprocessor-image <stack|firmware> <bytes> <installed|failed>
//   heap total: N, free: N, watermark: N   (as the last report saw it: the
//                                           runner gives the heap back after the run)
//   coprocessor-packet <n> <device ns>   (every good Kermit packet the co-processor took)
// Exit status: 0 when the update completed and the device restarted, 1 when
// the worker failed, 2 for a power cut, 3 for anything else, 64 for a bad
// command line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "card_device_run.h"
#include "chip_flash_host.h"
#include "chip_usart_host.h"
#include "console_model.h"
#include "coprocessor_bootloader_model.h"
#include "flash_model.h"
#include "memmgr_heap.h"
#include "sim_device.h"
#include "sim_coprocessor.h"
#include "sim_fault_options.h"
#include "sim_flash_file.h"
#include "sim_usart_pty.h"
#include "sim_kernel.h"
#include "task.h"
#include "update_task.h"
#include "yora_core.h"
#include "usart_model.h"
#include "yora_hal_serial_control.h"
#include "yora_hal_version.h"

namespace {

struct Options {
    std::string card;
    std::string flash;
    bool log = false;
    std::string coprocessor_images;
    std::string coproc_dir;
    std::string coproc_pty;
    SimFaultOptions faults;
    CoprocessorConfig coprocessor;
};

bool parse(int argc, char** argv, Options* o, std::string* error) {
    for(int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        bool used = false;
        if(a == "--card" && has_value) {
            o->card = argv[++i];
        } else if(a == "--flash" && has_value) {
            o->flash = argv[++i];
        } else if(a == "--log") {
            o->log = true;
        } else if(a == "--coprocessor-images" && has_value) {
            o->coprocessor_images = argv[++i];
        } else if(a == "--coproc-dir" && has_value) {
            o->coproc_dir = argv[++i];
        } else if(a == "--coproc-install-ms" && has_value) {
            o->coprocessor.install_ms = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if(a == "--coproc-checks-image-crc") {
            o->coprocessor.checks_image_crc = true;
        } else if(a == "--coproc-crc-block-check") {
            o->coprocessor.takes_crc_block_check = true;
        } else if(a == "--coproc-pty" && has_value) {
            o->coproc_pty = argv[++i];
        } else if(sim_fault_option(argv[i], has_value ? argv[i + 1] : nullptr, &o->faults, &used, error)) {
            if(!error->empty()) return false;
            if(used) ++i;
        } else {
            return false;
        }
    }
    return !o->card.empty() && !o->flash.empty();
}

struct Timeline {
    int stage = -1;
    SimTimeNs stage_start = 0;
    std::map<int, SimTimeNs> spent;
    void close(SimTimeNs now) {
        if(stage >= 0) spent[stage] += now - stage_start;
    }
};

Timeline g_timeline;
// Smallest stack headroom the worker thread had at any report, in words of
// its declared 5120 bytes (the host's estimate, see docs/simulated-cpu.md).
UBaseType_t g_worker_stack_left = ~UBaseType_t(0);
bool g_power_cut = false;
char g_heap_stats[96] = "";
FlashModel* g_flash = nullptr;
int g_entered_stage = -1;

void on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    const SimTimeNs now = sim_time_now_ns();
    memmgr_heap_format_stats(g_heap_stats, sizeof g_heap_stats);
    const UBaseType_t left = uxTaskGetStackHighWaterMark(nullptr);
    if(left < g_worker_stack_left) g_worker_stack_left = left;
    std::string text;
    for(const char* c = status; *c; ++c) text += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    std::printf("report %" PRIu64 " %d %d %d %s\n", now, int(stage),
                int(update_executor_task_get_state(task)->stage_progress), int(overall), text.c_str());
    const int now_in = int(update_executor_task_get_state(task)->stage);
    if(now_in != g_entered_stage) {
        g_entered_stage = now_in;
        SdCardModel* card = card_device_card();
        std::printf("stage-enter %d %" PRIu64 " %u\n", now_in, card ? sdcard_model_blocks_written(card) : 0,
                    flash_model_operations_since_faults(g_flash));
    }
    if(int(stage) != g_timeline.stage) {
        g_timeline.close(now);
        g_timeline.stage = int(stage);
        g_timeline.stage_start = now;
    }
}

void pull_card(void*) {
    SdCardModel* card = card_device_card();
    SdCardFaults faults = sdcard_model_config(card).faults;
    faults.removed = true;
    sdcard_model_set_faults(card, faults);
}

void power_cut(void*) {
    g_power_cut = true;
    sim_kernel_end(SimKernelEndHalted, "power cut");
}

// The reclaimer that "Init" is on the device: it reports finished threads as
// stopped, which is when the worker's end-of-thread step runs.
int32_t reclaimer(void*) {
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_thread_scrub();
}

void boot(Storage*, const Options& options) {
    if(options.faults.cut_at_ns) sim_event_schedule(options.faults.cut_at_ns, power_cut, nullptr);
    if(options.faults.card_removed_at_ns) sim_event_schedule(options.faults.card_removed_at_ns, pull_card, nullptr);
    YoraThread* init = yora_thread_alloc_ex("Init", 4096, reclaimer, nullptr);
    yora_thread_start(init);
    yora_hal_version_init();
    // The board's serial control, as "Init" starts it on the device: the
    // co-processor stages acquire USART2 through it.
    yora_hal_serial_control_init_early();
    yora_hal_serial_control_init();

    UpdateExecutorTask* task = update_executor_task_alloc();
    update_executor_task_set_progress_callback(task, on_progress, task);
    update_executor_task_start(task);
    // The worker's last report is Completed or an error; after Completed its
    // end restarts the device and this never goes on.
    while(update_executor_task_get_state(task)->stage < UpdateExecutorTaskStageCompleted) {
        yora_delay_ms(100);
    }
    yora_delay_ms(1000);
    update_executor_task_free(task);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if(!parse(argc, argv, &options, &error)) {
        if(!error.empty()) std::fprintf(stderr, "updater-boot: %s\n", error.c_str());
        std::fprintf(stderr,
                     "usage: updater-boot --card IMAGE --flash FILE [--log] [--coprocessor-images DIR] [--coproc-dir DIR]\n"
                     "                    [--coproc-install-ms N] [--coproc-checks-image-crc] [--coproc-crc-block-check]\n"
                     "                    [--coproc-pty PATH]\n"
                     "                    [fault switches]\n%s",
                     sim_fault_usage());
        return 64;
    }
    FlashModelConfig flash_config;
    flash_config.faults = options.faults.flash;
    flash_config.on_power_cut = power_cut;
    FlashModel* flash = flash_model_alloc(flash_config);
    g_flash = flash;
    if(!sim_flash_file_load(flash, options.flash, &error)) {
        std::fprintf(stderr, "updater-boot: %s: %s\n", options.flash.c_str(), error.c_str());
        return 64;
    }
    chip_flash_host_attach(flash);
    // The log reaches the runner through its own handler (and --log); the
    // console line on USART6 must not mix into the report lines.
    const ConsoleModelConfig quiet_console{0, [](void*, const uint8_t*, size_t) {}, nullptr};
    console_model_configure(&quiet_console);
    SimCoprocessor coprocessor(options.faults.coprocessor, options.coprocessor);
    // --coproc-pty: USART2 on a real peer's terminal instead of the model, in real time.
    std::unique_ptr<SimUsartPty> pty;
    if(!options.coproc_pty.empty()) {
        coprocessor.detach();
        pty = SimUsartPty::open(ChipUsart2, options.coproc_pty, &error);
        if(!pty) {
            std::fprintf(stderr, "updater-boot: --coproc-pty %s\n", error.c_str());
            return 64;
        }
    }

    CardRunOptions run_options;
    SimKernelConfig real_time = sim_kernel_config_default();
    real_time.clock = SimKernelClockReal;
    real_time.wait_for_outside = true;
    if(pty) run_options.kernel = &real_time;
    run_options.echo_log = options.log;
    run_options.log_level = options.log ? YoraLogLevelDebug : YoraLogLevelInfo;
    run_options.card.faults = options.faults.card;
    run_options.card.on_power_cut = power_cut;
    // A completed update restarts the device; a cut or a fault halts it (a
    // power cut where it falls, a failed update once the worker reports it).
    // Any other end is reported on standard error by the runner.
    run_options.expect = options.faults.any() ? SimKernelEndHalted : SimKernelEndRestarted;
    const DeviceRun run = card_device_run(options.card, [&](Storage* s) { boot(s, options); }, run_options);
    g_timeline.close(sim_time_now_ns());
    std::printf("end %s %s\n", sim_kernel_end_name(run.end), run.message.c_str());
    for(const auto& [stage, ns] : g_timeline.spent) std::printf("stage-time %d %" PRIu64 "\n", stage, ns);
    uint32_t n = 0;
    for(const FlashModelOp& op : flash_model_log(flash)) {
        const char* kind = op.kind == FlashModelOpKind::PageErase          ? "erase"
                           : op.kind == FlashModelOpKind::QuadWordProgram ? "program"
                           : op.kind == FlashModelOpKind::BurstProgram    ? "program"
                           : op.kind == FlashModelOpKind::OptionProgram   ? "option"
                                                                          : nullptr;
        if(kind) std::printf("flash-op %u %s 0x%08" PRIX32 "\n", ++n, kind, op.address);
    }
    std::printf("card-writes %" PRIu64 "\n", card_device_blocks_written());
    std::printf("worker-stack-left-words %lu\n", static_cast<unsigned long>(g_worker_stack_left));
    if(g_heap_stats[0]) std::printf("%s\n", g_heap_stats);
    int image_number = 0;
    for(const CoprocessorImage& image : pty ? std::vector<CoprocessorImage>{} : coprocessor_model_images(coprocessor.model())) {
        std::printf("coprocessor-image %s %zu %s\n", image.stack ? "stack" : "firmware", image.bytes.size(),
                    image.reported_success ? "installed" : "failed");
        if(options.coprocessor_images.empty()) continue;
        const std::string path = options.coprocessor_images + "/" + (image.stack ? "stack-" : "firmware-") +
                                 std::to_string(image_number++) + ".rps";
        if(FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(image.bytes.data(), 1, image.bytes.size(), f);
            std::fclose(f);
        }
    }
    n = 0;
    if(!pty) {
        for(SimTimeNs at : coprocessor_model_packet_times(coprocessor.model())) {
            std::printf("coprocessor-packet %u %" PRIu64 "\n", ++n, at);
        }
    }
    if(!pty && !options.coproc_dir.empty() && !coprocessor.save_installed(options.coproc_dir, &error)) {
        std::fprintf(stderr, "updater-boot: --coproc-dir %s: %s\n", options.coproc_dir.c_str(), error.c_str());
    }
    std::fflush(stdout);
    coprocessor.detach();
    pty.reset();

    if(!sim_flash_file_save(flash, options.flash, &error)) {
        std::fprintf(stderr, "updater-boot: %s: %s\n", options.flash.c_str(), error.c_str());
        return 3;
    }
    chip_flash_host_attach(nullptr);
    flash_model_free(flash);
    if(run.end == SimKernelEndNone) {
        std::fprintf(stderr, "updater-boot: %s\n", run.message.c_str());
        return 3;
    }
    if(g_power_cut) return 2;
    if(run.end == SimKernelEndRestarted) return 0;
    return run.end == SimKernelEndHalted ? 1 : 3;
}
