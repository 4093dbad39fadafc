// Software timers, run by the timer task "TimersSrv".
#pragma once
#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares software timers whose callbacks run in the timer task. The control macros all go
// through xTimerGenericCommand, which queues a command, so pdPASS says that the command was
// queued, not that it has been carried out. Callbacks and pended functions share that one task, so
// one that blocks holds up the others.
typedef struct tmrTimerControl* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t timer);
typedef void (*PendedFunction_t)(void* arg1, uint32_t arg2);

#define tmrCOMMAND_START                 ((BaseType_t)1)
#define tmrCOMMAND_RESET                 ((BaseType_t)2)
#define tmrCOMMAND_STOP                  ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD         ((BaseType_t)4)
#define tmrCOMMAND_DELETE                ((BaseType_t)5)
// Commands from this value up are the interrupt forms, so one comparison separates them from the
// task commands below it.
#define tmrFIRST_FROM_ISR_COMMAND        ((BaseType_t)6)
#define tmrCOMMAND_START_FROM_ISR        ((BaseType_t)6)
#define tmrCOMMAND_RESET_FROM_ISR        ((BaseType_t)7)
#define tmrCOMMAND_STOP_FROM_ISR         ((BaseType_t)8)
#define tmrCOMMAND_CHANGE_PERIOD_FROM_ISR ((BaseType_t)9)

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* timer_block);
// Queues a command for the timer task. `value` is the start tick for START/RESET, the new period
// for CHANGE_PERIOD. pdPASS when the command was queued within `ticks_to_wait`.
BaseType_t xTimerGenericCommand(TimerHandle_t timer, BaseType_t command, TickType_t value,
                                BaseType_t* higher_priority_task_woken, TickType_t ticks_to_wait);
void* pvTimerGetTimerID(TimerHandle_t timer);
BaseType_t xTimerIsTimerActive(TimerHandle_t timer);
TickType_t xTimerGetPeriod(TimerHandle_t timer);
TickType_t xTimerGetExpiryTime(TimerHandle_t timer);
BaseType_t xTimerPendFunctionCall(PendedFunction_t fn, void* arg1, uint32_t arg2, TickType_t ticks_to_wait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t fn, void* arg1, uint32_t arg2,
                                         BaseType_t* higher_priority_task_woken);

// The tick is read at the call, so time spent in the command queue does not lengthen the period:
// started at tick 1000 with period 50 and handled at 1003, the timer still expires at 1050.
#define xTimerStart(t, w) xTimerGenericCommand((t), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (w))
#define xTimerStop(t, w) xTimerGenericCommand((t), tmrCOMMAND_STOP, 0U, NULL, (w))
#define xTimerReset(t, w) xTimerGenericCommand((t), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (w))
#define xTimerChangePeriod(t, p, w) xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD, (p), NULL, (w))
// The timer task still uses the timer until it handles this command, so its static block must not
// be reused right after the call.
#define xTimerDelete(t, w) xTimerGenericCommand((t), tmrCOMMAND_DELETE, 0U, NULL, (w))

#ifdef __cplusplus
}
#endif
