// The bootloader dialogue on USART2 against a peer that answers every run of
// bytes the device sends with the next piece of the input (a length byte,
// then that many bytes, at the peer's rate of the moment). Whatever it says,
// each session must end by its own watchdog or deadlines: a run that reaches
// the time limit is a hang.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "chip_usart_host.h"
#include "host_dir_storage.h"
#include "log.h"
#include "memmgr_heap.h"
#include "record.h"
#include "sim_kernel.h"
#include "sl_updater.h"
#include "storage.h"
#include "task.h"
#include "thread.h"
#include "usart_model.h"
#include "yora_hal_serial_control.h"

namespace {

struct Peer {
    UsartModel* line = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

Peer g_peer;
Storage* g_storage = nullptr;
SlUpdaterStatus g_status = SlUpdaterStatusOk;

void answer(void* context, const uint8_t*, size_t) {
    auto* p = static_cast<Peer*>(context);
    if(p->at >= p->size) return;
    const uint8_t control = p->data[p->at++];
    // The top bits of a length byte change the peer's rate, as a bootloader does.
    constexpr uint32_t kRates[] = {115200, 921600, 460800, 230400};
    if(control & 0x80) usart_model_set_peer_baud(p->line, kRates[(control >> 5) & 3]);
    size_t n = control & 0x1F;
    if(n > p->size - p->at) n = p->size - p->at;
    usart_model_peer_send(p->line, p->data + p->at, n);
    p->at += n;
}

int32_t body(void*) {
    yora_log_set_level(YoraLogLevelNone);
    if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, g_storage);
    yora_hal_serial_control_init_early();
    yora_hal_serial_control_init();
    SlUpdater* u = sl_updater_alloc();
    g_status = sl_updater_run(u, "/ext/image.rps", g_peer.size % 2, 15, uint8_t(g_peer.size % 3));
    sl_updater_free(u);
    sim_kernel_end(SimKernelEndHalted, "session over");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Under TMPDIR (scripts/fuzz-all points it at a tmpfs): a file written per
    // input on a busy disk waits for the disk.
    std::string tmpl = (std::filesystem::temp_directory_path() / "sl_updater_fuzz_XXXXXX").string();
    if(!mkdtemp(tmpl.data())) abort();
    const std::string dir = tmpl;
    std::string image(3000, 'x');
    for(size_t i = 0; i < image.size(); ++i) image[i] = char(i * 13);
    std::ofstream(dir + "/image.rps", std::ios::binary) << image;
    g_storage = host_dir_storage_alloc({dir});
    g_peer.line = usart_model_alloc(chip_usart_host_port_config(ChipUsart2));
    chip_usart_host_attach(ChipUsart2, g_peer.line);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registry_ready = false;
    g_peer.data = data;
    g_peer.size = size;
    g_peer.at = 0;
    usart_model_set_peer_baud(g_peer.line, 115200);
    usart_model_set_peer(g_peer.line, UsartModelPeer{answer, &g_peer});
    SimKernelConfig config = sim_kernel_config_default();
    // Longer than any session's own limits allow (three watchdogs, the
    // longest install phase and the upload deadline of a 3000-byte image).
    config.time_limit_ns = 120ULL * 1000 * 1000 * 1000;
    sim_kernel_reset(&config);
    if(!registry_ready) {
        yora_record_init();
        registry_ready = true;
    }
    // Every input starts from the same device heap, as a fresh boot would.
    static std::vector<uint64_t> heap_at_start((memmgr_heap_state_size() + 7) / 8);
    memmgr_heap_save_state(heap_at_start.data());
    yora_thread_init();
    yora_log_init();
    yora_thread_start(yora_thread_alloc_ex("Fuzz", 16384, body, nullptr));
    // The peer's first words come on their own, as a bootloader's prompt would.
    answer(&g_peer, nullptr, 0);
    vTaskStartScheduler();
    const SimKernelEnd end = sim_kernel_end_reason();
    host_dir_storage_power_off(g_storage);
    memmgr_heap_restore_state(heap_at_start.data());
    if(end != SimKernelEndHalted) abort();
    return 0;
}
