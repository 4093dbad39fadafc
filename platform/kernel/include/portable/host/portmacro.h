// Port types of the simulated CPU on the host.
#pragma once
#include <stdint.h>

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
#define portSTACK_TYPE uint32_t
// 8 as on the target: the system's objects that embed these blocks come from
// the system heap, which hands out 8-aligned blocks on every build. Host
// control blocks placed in them must not need more (no long double, no
// over-aligned members).
#define portBYTE_ALIGNMENT 8
#ifdef __cplusplus
#define portSTATIC_ALIGN alignas(8)
#else
#define portSTATIC_ALIGN _Alignas(8)
#endif
#define portSTATIC_TASK_BYTES 1024
#define portSTATIC_QUEUE_BYTES 256
#define portSTATIC_EVENT_GROUP_BYTES 192
#define portSTATIC_STREAM_BUFFER_BYTES 256
#define portSTATIC_TIMER_BYTES 192
