// Kernel interface seen by the system code: types, configuration and the
// static-object storage types. The implementation behind it is chosen by the
// build: the simulated CPU on the host (platform/kernel/host), a Cortex-M33
// port on the target. System code includes only these headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- configuration the system relies on -------------------------------------
#define configMAX_PRIORITIES                    32
#define configTICK_RATE_HZ                      1000
#define configMAX_TASK_NAME_LEN                 16
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configTASK_NOTIFICATION_ARRAY_ENTRIES   3
#define configTIMER_TASK_PRIORITY               2
#define configIDLE_TASK_NAME                    "(-_-)"
#define configTIMER_SERVICE_TASK_NAME           "TimersSrv"
#define configTIMER_QUEUE_LENGTH                32
#define configTIMER_TASK_STACK_DEPTH            256
#define configMINIMAL_STACK_SIZE                128
#define configMAX_SYSCALL_INTERRUPT_PRIORITY    0x50
#define configSUPPORT_STATIC_ALLOCATION         1

#define pdFALSE ((BaseType_t)0)
#define pdTRUE  ((BaseType_t)1)
#define pdPASS  pdTRUE
#define pdFAIL  pdFALSE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL  ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)

#define pdMS_TO_TICKS(ms) ((TickType_t)(((TickType_t)(ms) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))

// Storage for statically created objects. The caller owns the memory; the
// handle the kernel returns is the address of this block. Sizes come from the
// port so the host's richer control blocks fit.
typedef struct { portSTATIC_ALIGN uint8_t opaque[portSTATIC_TASK_BYTES]; } StaticTask_t;
typedef struct { portSTATIC_ALIGN uint8_t opaque[portSTATIC_QUEUE_BYTES]; } StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct { portSTATIC_ALIGN uint8_t opaque[portSTATIC_EVENT_GROUP_BYTES]; } StaticEventGroup_t;
typedef struct { portSTATIC_ALIGN uint8_t opaque[portSTATIC_STREAM_BUFFER_BYTES]; } StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;
typedef struct { portSTATIC_ALIGN uint8_t opaque[portSTATIC_TIMER_BYTES]; } StaticTimer_t;

// Kernel entry points the system supplies.
void vApplicationGetIdleTaskMemory(StaticTask_t** task_block, StackType_t** stack, uint32_t* stack_words);
void vApplicationGetTimerTaskMemory(StaticTask_t** task_block, StackType_t** stack, uint32_t* stack_words);
void* pvPortMalloc(size_t size);
void vPortFree(void* p);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);
// Called by the idle task when nothing is ready: wait for an interrupt.
void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks);
// Called on every task switch with the incoming task's stack base (stack guard).
void yora_hal_mpu_set_stack_protection(uint32_t* stack_base);
// A failed kernel assertion ends here; the system crashes with "FreeRTOS Assert".
void vAssertCalled(const char* file, int line);
#define configASSERT(x) do { if(!(x)) vAssertCalled(__FILE__, __LINE__); } while(0)

// Critical sections and interrupt masking.
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulSetInterruptMask(void);          // raise the mask to configMAX_SYSCALL_INTERRUPT_PRIORITY, return the old one
void vClearInterruptMask(uint32_t previous_mask);
void vPortYield(void);
// Interrupt handler exit: switch to a woken higher-priority task.
void vPortYieldFromISR(BaseType_t switch_required);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL()  vPortExitCritical()
#define portYIELD()          vPortYield()
#define portYIELD_FROM_ISR(x) vPortYieldFromISR(x)
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR(x)
#define portSET_INTERRUPT_MASK_FROM_ISR() ulSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vClearInterruptMask(x)

// The 1 ms tick interrupt; the interrupt layer enters it once the scheduler runs.
void SysTick_Handler(void);
// The kernel's part of the tick interrupt: count the tick, request a switch when one is due.
void xPortSysTickHandler(void);

#ifdef __cplusplus
}
#endif
