// Results shared by every kernel-object operation of the core: the status
// codes, the flag-wait options and the flag-word error values.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every time-out is in kernel ticks of 1 ms; this one waits without limit.
#define YoraWaitForever 0xFFFFFFFFU

typedef enum {
    YoraStatusOk = 0,
    YoraStatusError = -1,
    YoraStatusErrorTimeout = -2,
    YoraStatusErrorResource = -3,
    YoraStatusErrorParameter = -4,
    YoraStatusErrorNoMemory = -5,
    YoraStatusErrorISR = -6,
    YoraStatusReserved = 0x7FFFFFFF,
} YoraStatus;

typedef enum {
    YoraFlagWaitAny = 0x00000000U,
    YoraFlagWaitAll = 0x00000001U,
    YoraFlagNoClear = 0x00000002U,
} YoraFlag;

// A returned flag word with bit 31 set is one of these.
typedef enum {
    YoraFlagError = 0x80000000U,
    YoraFlagErrorUnknown = 0xFFFFFFFFU,
    YoraFlagErrorTimeout = 0xFFFFFFFEU,
    YoraFlagErrorResource = 0xFFFFFFFDU,
    YoraFlagErrorParameter = 0xFFFFFFFCU,
    YoraFlagErrorISR = 0xFFFFFFFAU,
} YoraFlagErrors;

#ifdef __cplusplus
}
#endif
