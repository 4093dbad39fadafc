#include "kernel.h"

#include "FreeRTOS.h"
#include "check.h"
#include "chip_core.h"
#include "task.h"

extern "C" {

bool yora_kernel_is_irq_or_masked(void) {
    if(chip_core_active_exception() != 0) return true;
    // Start-up code before the scheduler counts as thread context even with
    // interrupts off.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
    return chip_core_irq_masked();
}

bool yora_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t yora_get_tick(void) {
    return yora_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t yora_ms_to_ticks(uint32_t ms) {
    return ms;
}

void yora_delay_tick(uint32_t ticks) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void yora_delay_ms(uint32_t ms) {
    if(!yora_kernel_is_irq_or_masked() && yora_kernel_is_running()) {
        // A sleep of n ticks may end just after the n-th tick edge, which can
        // be less than n ms after the call; one more tick covers the gap.
        // The top values are kept as given so a forever wait stays forever.
        uint32_t ticks = (ms == 0 || ms >= 0xFFFFFFFEU) ? ms : ms + 1;
        yora_delay_tick(ticks);
    } else if(ms > 0) {
        // 0xFFFFFFFF / 1000 ms would overflow the spin bound; spin in pieces.
        while(ms > 0) {
            uint32_t step = ms > 1000 ? 1000 : ms;
            yora_delay_us(step * 1000U);
            ms -= step;
        }
    }
}

void yora_delay_us(uint32_t us) {
    const uint32_t cycles_per_us = chip_core_clock_hz() / 1000000U;
    yora_check(cycles_per_us > 0 && us < 0xFFFFFFFFU / cycles_per_us);
    const uint32_t wait = us * cycles_per_us;
    const uint32_t start = chip_core_cycle_count();
    while(chip_core_cycle_count() - start < wait) {
    }
}

__YoraCriticalInfo __yora_critical_enter(void) {
    __YoraCriticalInfo info = {};
    info.from_isr = chip_core_active_exception() != 0 || chip_core_irq_masked();
    info.kernel_running = yora_kernel_is_running();
    if(info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        chip_core_irq_disable();
    }
    return info;
}

void __yora_critical_exit(__YoraCriticalInfo info) {
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        chip_core_irq_enable();
    }
}

}  // extern "C"
