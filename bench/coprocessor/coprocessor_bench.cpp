// Upload of one image to the bootloader model at each rate of the stage.
// Prints, per rate and file kind:
//   efficiency  payload bytes per device second / (baud / 10)
//   bound       the protocol's own limit for this file: payload bytes over
//               the byte times of its encoded data, packet framing, the ACKs
//               and the receiver's turnaround, at the peer's MAXLX
//   dev/wall    device time of the whole session / host wall time
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chip_usart_host.h"
#include "coprocessor_bootloader_model.h"
#include "device_run.h"
#include "host_dir_storage.h"
#include "record.h"
#include "sl_updater.h"
#include "storage.h"
#include "usart_model.h"
#include "yora_hal_serial_control.h"

namespace {

struct Timing {
    SimTimeNs upload_start = 0, upload_end = 0;
};

void on_progress(SlUpdaterProgressPhase phase, uint8_t, void* context) {
    auto* t = static_cast<Timing*>(context);
    const SimTimeNs now = sim_time_now_ns();
    if(phase == SlUpdaterProgressPhaseUploading && t->upload_start == 0) t->upload_start = now;
    if(phase == SlUpdaterProgressPhaseAwaitingInstall && t->upload_end == 0) t->upload_end = now;
}

bool needs_prefix(uint8_t c) { return (c & 0x60) == 0 || c == 0x7F || c == '#'; }

// Byte times of the whole exchange for `file` at a peer MAXLX, with the same
// greedy fill the sender uses, plus the receiver's turnaround per packet.
double protocol_bound(const std::vector<uint8_t>& file, uint32_t maxlx, uint32_t baud, double turnaround_s) {
    const double byte_s = 10.0 / baud;
    double bytes = 0;
    size_t packets = 0;
    uint32_t used = 0;
    for(uint8_t c : file) {
        const uint32_t size = needs_prefix(c) ? 2 : 1;
        if(used + size > maxlx - 1) {
            ++packets;
            used = 0;
        }
        used += size;
        bytes += size;
    }
    if(used) ++packets;
    // D packet framing: mark, blank, seq, type, two length bytes, header
    // check, check, CR; each answered by a 6-byte ACK.
    const double overhead = double(packets) * (9 + 6);
    const double seconds = (bytes + overhead) * byte_s + double(packets) * turnaround_s;
    return double(file.size()) / seconds / (baud / 10.0);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t kib = argc > 1 ? size_t(std::atol(argv[1])) : 512;
    char tmpl[] = "/tmp/coprocessor_bench_XXXXXX";
    if(!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    Storage* storage = host_dir_storage_alloc({dir});

    struct Kind {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Kind> kinds = {{"random", {}}, {"text", {}}};
    uint32_t seed = 7;
    for(size_t i = 0; i < kib * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        kinds[0].bytes.push_back(uint8_t(seed >> 16));
        kinds[1].bytes.push_back(uint8_t('a' + i % 26));
    }
    std::printf("%-7s %8s %10s %8s %10s %10s %9s\n", "file", "baud", "upload_s", "effic.", "bound", "session_s",
                "dev/wall");
    for(const Kind& kind : kinds) {
        std::ofstream(dir + "/image.rps", std::ios::binary)
            .write(reinterpret_cast<const char*>(kind.bytes.data()), long(kind.bytes.size()));
        for(uint8_t throttle : {0, 1, 2}) {
            const uint32_t baud = sl_updater_baudrate[throttle].baudrate;
            UsartModel* line = usart_model_alloc(chip_usart_host_port_config(ChipUsart2));
            chip_usart_host_attach(ChipUsart2, line);
            CoprocessorConfig config;
            config.install_ms = 1000;
            CoprocessorModel* model = coprocessor_model_alloc(line, config);
            Timing timing;
            SlUpdaterStatus status = SlUpdaterStatusFailure;
            SimTimeNs session_ns = 0;
            DeviceRunOptions options;
            options.log_level = YoraLogLevelWarn;
            const auto wall_start = std::chrono::steady_clock::now();
            double wall_s = 0;
            device_run(
                [&] {
                    if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, storage);
                    yora_hal_serial_control_init_early();
                    yora_hal_serial_control_init();
                    SlUpdater* u = sl_updater_alloc();
                    sl_updater_set_progress_callback(u, on_progress, &timing);
                    const SimTimeNs start = sim_time_now_ns();
                    const auto wall_session = std::chrono::steady_clock::now();
                    status = sl_updater_run(u, "/ext/image.rps", false, 15, throttle);
                    session_ns = sim_time_now_ns() - start;
                    wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_session).count();
                    sl_updater_free(u);
                },
                options);
            (void)wall_start;
            const bool same = !coprocessor_model_images(model).empty() &&
                              coprocessor_model_images(model)[0].bytes == kind.bytes;
            const double upload_s = double(timing.upload_end - timing.upload_start) / 1e9;
            const double efficiency = double(kind.bytes.size()) / upload_s / (baud / 10.0);
            const double bound = protocol_bound(kind.bytes, config.max_ext_packet_length, baud, 100e-6);
            std::printf("%-7s %8u %10.3f %8.3f %10.3f %10.3f %9.1f%s\n", kind.name, baud, upload_s, efficiency, bound,
                        double(session_ns) / 1e9, double(session_ns) / 1e9 / wall_s,
                        status == SlUpdaterStatusOk && same ? "" : "  (FAILED)");
            coprocessor_model_free(model);
            chip_usart_host_attach(ChipUsart2, nullptr);
            usart_model_free(line);
        }
    }
    host_dir_storage_free(storage);
    std::filesystem::remove_all(dir);
    return 0;
}
