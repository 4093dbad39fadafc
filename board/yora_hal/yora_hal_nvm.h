// The boot-flag store: a record at the start of backup SRAM, shared with the
// main firmware, carrying the boot mode, the flags and the crash note.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YORA_HAL_NVM_MAGIC 0xB00B0005U
#define YORA_HAL_NVM_VERSION 2U

typedef enum {
    YoraHalNvmFlagDebug = 0,
    YoraHalNvmFlagDetailedFilename = 1,
    YoraHalNvmFlagStorageFormatInternal = 2,
    YoraHalNvmFlagRebootIntoShippingMode = 3,
    YoraHalNvmFlagCount = 4,
} YoraHalNvmFlag;

typedef enum {
    YoraHalNvmBootModeNormal = 0,
    YoraHalNvmBootModeUpdate = 1,
} YoraHalNvmBootMode;

// Little-endian, 28 bytes, at __bkp_start__.
typedef struct {
    struct {
        uint32_t magic;
        uint32_t version;
    } header;
    uint32_t flags;
    uint8_t boot_mode;
    uint8_t reserved[3];
    uint32_t fault_data;
    uint32_t switch_pos;
    uint32_t version;
} NvmData;

// Resets an invalid record, migrates an old one, records the running
// image's version and applies the debug flag.
void yora_hal_nvm_init_early(void);
// Reports a reset made at early boot, once the log is up.
void yora_hal_nvm_init(void);
bool yora_hal_nvm_is_valid(void);
void yora_hal_nvm_reset(void);
bool yora_hal_nvm_is_flag_set(YoraHalNvmFlag flag);
YoraHalNvmBootMode yora_hal_nvm_get_boot_mode(void);
void yora_hal_nvm_set_fault_data(uint32_t value);

#ifdef __cplusplus
}
#endif
