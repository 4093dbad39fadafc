// Device time the internal-flash driver needs on the flash model, against the
// chip's own limit (the sum of the model's operation times): how much of a
// firmware write is the driver's overhead. Also wall time per page on the host.
#include <chrono>
#include <cstdio>
#include <vector>

#include "chip_flash_host.h"
#include "flash_model.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "yora_hal_flash.h"

int main() {
    sim_kernel_reset(nullptr);
    FlashModel* model = flash_model_alloc(FlashModelConfig{});
    chip_flash_host_attach(model);

    constexpr int kPages = 128;  // 1 MiB of firmware
    std::vector<uint8_t> page(8192);
    for(size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 13);

    const SimTimeNs start = sim_time_now_ns();
    const auto wall_start = std::chrono::steady_clock::now();
    for(int p = 0; p < kPages; ++p) yora_hal_flash_program_page(uint16_t(p), page.data(), uint16_t(page.size()));
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const SimTimeNs device = sim_time_now_ns() - start;

    SimTimeNs busy = 0;
    for(const FlashModelOp& op : flash_model_log(model)) busy += op.end_ns - op.start_ns;

    std::printf("pages programmed          %d (8192 bytes each)\n", kPages);
    std::printf("device time               %.3f s (%.3f ms per page)\n", device / 1e9, device / 1e6 / kPages);
    std::printf("flash busy (chip limit)   %.3f s (%.3f ms per page)\n", busy / 1e9, busy / 1e6 / kPages);
    std::printf("driver overhead           %.1f %%\n", 100.0 * double(device - busy) / double(busy));
    std::printf("host wall time            %.3f s (%.2f ms per page)\n", wall_s, wall_s * 1e3 / kPages);

    chip_flash_host_attach(nullptr);
    flash_model_free(model);
    return 0;
}
