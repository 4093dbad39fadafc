/*
 * in_isr stores the body in g_body before raising the line, whose handler from model_irq_attach
 * calls it.
 */
#include "model_irq.h"

#include "sim_device.h"

namespace {
constexpr uint32_t kIrq = 11;
std::function<void()> g_body;
}  // namespace

void model_irq_attach() {
    g_body = nullptr;
    sim_irq_attach(kIrq, "SYNC_TEST", [] { g_body(); });
}

void in_isr(std::function<void()> body) {
    g_body = std::move(body);
    sim_irq_raise(kIrq);
}
