// Tasks, the scheduler, ticks and task notifications.
#pragma once
#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void* arg);

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite,
} eNotifyAction;

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
#define taskSCHEDULER_SUSPENDED   ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING     ((BaseType_t)2)

// The returned handle is `task_block` itself. `stack_words` counts StackType_t words.
TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_words, void* arg,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* task_block);
// NULL deletes the calling task. The control block stays readable afterwards.
void vTaskDelete(TaskHandle_t task);
void vTaskSuspend(TaskHandle_t task);   // NULL: the calling task
void vTaskResume(TaskHandle_t task);
BaseType_t xTaskResumeFromISR(TaskHandle_t task);
void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority);   // NULL: the calling task
UBaseType_t uxTaskPriorityGet(TaskHandle_t task);
eTaskState eTaskGetState(TaskHandle_t task);
void vTaskDelay(TickType_t ticks);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);
char* pcTaskGetName(TaskHandle_t task);   // NULL: the calling task
// Smallest amount of stack, in words, that has stayed unused since the task started.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task);
void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index);

// Returns only when the scheduler could not start (or, on the host, when the simulation ends).
void vTaskStartScheduler(void);
BaseType_t xTaskGetSchedulerState(void);
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);   // pdTRUE when resuming caused a switch

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
// The tick interrupt's work; pdTRUE when a switch is needed.
BaseType_t xTaskIncrementTick(void);

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                  uint32_t* value, TickType_t ticks_to_wait);
// xTaskGenericNotifyWait whose time-out counts from `from_tick`, a tick count the
// caller read earlier, not from the moment the task blocks: ticks that pass in
// between count against the wait, which therefore ends at from_tick +
// ticks_to_wait (at once, after a look at the notification, when that has
// passed). portMAX_DELAY waits without limit. For waits computed from a
// deadline, which a tick between the reading and the block must not push back.
BaseType_t xTaskGenericNotifyWaitFrom(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                      uint32_t* value, TickType_t from_tick, TickType_t ticks_to_wait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear);

#define taskYIELD() vPortYield()
#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#define taskENTER_CRITICAL_FROM_ISR() ulSetInterruptMask()
#define taskEXIT_CRITICAL_FROM_ISR(x) vClearInterruptMask(x)

#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyWaitIndexed(i, ce, cx, v, t) xTaskGenericNotifyWait((i), (ce), (cx), (v), (t))

#ifdef __cplusplus
}
#endif
