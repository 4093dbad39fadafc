// Port types of the Cortex-M33 (ARMv8-M mainline, FPU, no TrustZone).
#pragma once
#include <stdint.h>

// Sets the word, tick and stack types of this port, plus the alignment and byte sizes from which
// FreeRTOS.h builds its opaque blocks for statically created objects.
typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
#define portSTACK_TYPE uint32_t
#define portBYTE_ALIGNMENT 8
#ifdef __cplusplus
#define portSTATIC_ALIGN alignas(8)
#else
#define portSTATIC_ALIGN _Alignas(8)
#endif
#define portSTATIC_TASK_BYTES 352
#define portSTATIC_QUEUE_BYTES 96
#define portSTATIC_EVENT_GROUP_BYTES 40
#define portSTATIC_STREAM_BUFFER_BYTES 48
#define portSTATIC_TIMER_BYTES 48
