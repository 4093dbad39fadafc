// The bootloader dialogue on USART2 against a peer that answers every run of
// bytes the device sends with the next piece of the input (a length byte,
// then that many bytes, at the peer's rate of the moment). Whatever it says,
// each session must end by its own watchdog or deadlines (one still running
// after 120 s of device time is a hang) and give back every byte of device
// heap it took.
//
// The device boots once: libFuzzer's loop runs on a device thread, and each
// input is one session (alloc, run, free) on it, as the worker runs them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chip_usart_host.h"
#include "fuzz_device_run.h"
#include "fuzz_scratch_file.h"
#include "host_dir_storage.h"
#include "memmgr_heap.h"
#include "sl_updater.h"
#include "thread.h"
#include "usart_model.h"
#include "yora_hal_serial_control.h"
#include "yora_timer.h"

namespace {

// Longer than any session's own limits allow (three watchdogs, the longest
// install phase and the upload deadline of a 3000-byte image).
constexpr uint32_t kHangMs = 120000;

struct Peer {
    UsartModel* line = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

Peer g_peer;
YoraTimer* g_hang = nullptr;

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

void hang(void*) {
    std::fprintf(stderr, "sl_updater_fuzz: the session did not end within %u ms of device time\n", unsigned(kHangMs));
    abort();
}

void set_up_once() {
    std::string image(3000, 'x');
    for(size_t i = 0; i < image.size(); ++i) image[i] = char(i * 13);
    fuzz_put_file("image.rps", reinterpret_cast<const uint8_t*>(image.data()), image.size());
    g_peer.line = usart_model_alloc(chip_usart_host_port_config(ChipUsart2));
    chip_usart_host_attach(ChipUsart2, g_peer.line);
    yora_hal_serial_control_init_early();
    yora_hal_serial_control_init();
    g_hang = yora_timer_alloc(hang, YoraTimerTypeOnce, nullptr);
    memmgr_heap_enable_thread_trace(yora_thread_get_current_id());
}

int one_input(const uint8_t* data, size_t size) {
    static bool ready = false;
    if(!ready) {
        set_up_once();
        ready = true;
    }
    g_peer.data = data;
    g_peer.size = size;
    g_peer.at = 0;
    // Bytes of the last session still on their way belong to it.
    usart_model_set_peer(g_peer.line, UsartModelPeer{});
    usart_model_set_peer_baud(g_peer.line, 115200);
    usart_model_set_peer(g_peer.line, UsartModelPeer{answer, &g_peer});
    const size_t held = memmgr_heap_get_thread_memory(yora_thread_get_current_id());
    yora_timer_start(g_hang, kHangMs);
    SlUpdater* u = sl_updater_alloc();
    // The peer's first words come on their own, as a bootloader's prompt would.
    answer(&g_peer, nullptr, 0);
    (void)sl_updater_run(u, "/ext/image.rps", size % 2, 15, uint8_t(size % 3));
    sl_updater_free(u);
    yora_timer_stop(g_hang);
    if(memmgr_heap_get_thread_memory(yora_thread_get_current_id()) != held) {
        std::fprintf(stderr, "sl_updater_fuzz: the session kept device heap\n");
        abort();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return fuzz_run_on_device(argc, argv, one_input); }
