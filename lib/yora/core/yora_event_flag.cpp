// Built once the core's check, thread and kernel headers exist.

#include "yora_event_flag.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <event_groups.h>

#include "sync_object_i.h"

// Keeps a kernel event group and an event loop link in one heap block, so the kernel object needs
// no allocation of its own. Set and clear pick the task or interrupt form of the kernel call, then
// notify the link if the resulting word shares a bit with the request: In after a set, Out after a
// clear. Wait blocks in the kernel outside any critical section, judges the returned word itself
// and reports Out on success. The link must be unsubscribed before the object is freed.
struct YoraEventFlag {
    StaticEventGroup_t container;
    YoraEventLoopLink event_loop_link;
};

namespace {

// Bits 24 to 31 of an event group belong to the kernel.
constexpr uint32_t kFlagLimit = 0x1000000U;

EventGroupHandle_t handle_of(YoraEventFlag* flag) {
    return (EventGroupHandle_t)&flag->container;
}

}  // namespace

extern "C" {

YoraEventFlag* yora_event_flag_alloc(void) {
    yora_check(!yora_kernel_is_irq_or_masked());
    YoraEventFlag* flag = (YoraEventFlag*)malloc(sizeof(YoraEventFlag));
    // Static creation returns the address of the storage it was given, which is what lets
    // handle_of get the handle by a cast instead of storing it.
    yora_check(xEventGroupCreateStatic(&flag->container) == handle_of(flag));
    return flag;
}

void yora_event_flag_free(YoraEventFlag* flag) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(flag != nullptr);
    yora_check(sync_object_is_unsubscribed(&flag->event_loop_link));
    // The kernel does not free static storage, so the group is deleted first and its memory
    // released after.
    vEventGroupDelete(handle_of(flag));
    free(flag);
}

// Set and clear tell the link inside the critical section, so a loop hears
// about exactly the change they made.
uint32_t yora_event_flag_set(YoraEventFlag* flag, uint32_t flags) {
    yora_check(flag != nullptr);
    yora_check(flags < kFlagLimit);

    // Asked before the critical section, which masks the kernel's interrupts.
    bool from_isr = yora_kernel_is_irq_or_masked();
    uint32_t result;
    YORA_CRITICAL_ENTER();
    if(from_isr) {
        BaseType_t woken = pdFALSE;
        // The interrupt form only queues the change for the timer task and reports whether that
        // worked, so the word after setting is not known here and `flags` stands in for it.
        result = xEventGroupSetBitsFromISR(handle_of(flag), flags, &woken) == pdPASS ? flags
                                                                                       : (uint32_t)YoraFlagErrorResource;
        portYIELD_FROM_ISR(woken);
    } else {
        result = (uint32_t)xEventGroupSetBits(handle_of(flag), flags);
    }
    // A waiter that clears on exit can consume the bits during the set. Setting 0x4 for such a
    // waiter may return a word without 0x4, and then no In is sent.
    if(!(result & YoraFlagError) && (result & flags)) {
        yora_event_loop_link_notify(&flag->event_loop_link, YoraEventLoopEventIn);
    }
    YORA_CRITICAL_EXIT();
    return result;
}

uint32_t yora_event_flag_clear(YoraEventFlag* flag, uint32_t flags) {
    yora_check(flag != nullptr);
    yora_check(flags < kFlagLimit);

    bool from_isr = yora_kernel_is_irq_or_masked();
    uint32_t result;
    YORA_CRITICAL_ENTER();
    if(from_isr) {
        // Read before the clear is queued, because the interrupt form returns pass or fail and not
        // the old word.
        result = (uint32_t)xEventGroupGetBitsFromISR(handle_of(flag));
        if(xEventGroupClearBitsFromISR(handle_of(flag), flags) != pdPASS) result = (uint32_t)YoraFlagErrorResource;
    } else {
        result = (uint32_t)xEventGroupClearBits(handle_of(flag), flags);
    }
    // The word is the one before clearing. With 0x5 set, clearing 0x4 notifies Out, while clearing
    // 0x2 changes nothing and stays silent.
    if(!(result & YoraFlagError) && (result & flags)) {
        yora_event_loop_link_notify(&flag->event_loop_link, YoraEventLoopEventOut);
    }
    YORA_CRITICAL_EXIT();
    return result;
}

uint32_t yora_event_flag_wait(YoraEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(flag != nullptr);
    yora_check(flags < kFlagLimit);

    bool wait_all = (options & YoraFlagWaitAll) != 0;
    BaseType_t clear = (options & YoraFlagNoClear) ? pdFALSE : pdTRUE;
    uint32_t result =
        (uint32_t)xEventGroupWaitBits(handle_of(flag), flags, clear, wait_all ? pdTRUE : pdFALSE, timeout);

    // The kernel returns the word on timeout too, so success is worked out from the bits. Waiting
    // for 0x3 with only 0x1 set fails for all (0x1 is not 0x3) but succeeds for any.
    bool met = wait_all ? (result & flags) == flags : (result & flags) != 0;
    if(!met) return sync_object_flag_failure(timeout);
    yora_event_loop_link_notify(&flag->event_loop_link, YoraEventLoopEventOut);
    return result;
}

}  // extern "C"
