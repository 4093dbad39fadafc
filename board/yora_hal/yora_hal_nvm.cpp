/*
 * Keeps a small record of flags, boot mode and fault data at the start of the backup SRAM. The
 * early init opens the backup domain, then resets, migrates or keeps the record according to its
 * magic and version, and applies the debug flag. The accessors work on the record in place and
 * rely on that step having run.
 */
#include "yora_hal_nvm.h"

#include <string.h>

#include "check.h"
#include "chip_rtc.h"
#include "log.h"
#include "version.h"
#include "yora_hal_bus.h"
#include "yora_hal_debug.h"

#define TAG "YoraHalNvm"

// Backup SRAM; the linker script places it on the chip, the simulated
// device's board provides it on the host.
extern "C" uint8_t __bkp_start__[];

namespace {

typedef void (*NvmMigrationCallback)(NvmData* data, void* context);
struct NvmMigration {
    NvmMigrationCallback migrate_callback;
    void* context;
};

// Set by the early init, so that yora_hal_nvm_init() can report the reset later.
bool nvm_was_reset = false;

NvmData* nvm() {
    return reinterpret_cast<NvmData*>(__bkp_start__);
}

void yora_hal_nvm_migrate_to_v2(NvmData* data, void* context) {
    (void)context;
    data->version = uint32_t(reinterpret_cast<uintptr_t>(version_get()));
}

// Row n migrates from version n + 1 to n + 2.
const NvmMigration nvm_migrations[] = {
    {yora_hal_nvm_migrate_to_v2, nullptr},
};

// Version 1 starts at row 0. Version 0 would index before the table, but yora_hal_nvm_is_valid()
// rejects it beforehand. The header's version is written after the last step, so an interrupted
// migration starts over.
void yora_hal_nvm_migrate(uint32_t source_version) {
    for(uint32_t v = source_version; v < YORA_HAL_NVM_VERSION; v++) {
        const NvmMigration& step = nvm_migrations[v - 1];
        step.migrate_callback(nvm(), step.context);
    }
    nvm()->header.version = YORA_HAL_NVM_VERSION;
}

}  // namespace

extern "C" {

bool yora_hal_nvm_is_valid(void) {
    return nvm()->header.magic == YORA_HAL_NVM_MAGIC && nvm()->header.version != 0;
}

// Flags and fault data are zeroed too, so debug mode is off after a reset of the record.
void yora_hal_nvm_reset(void) {
    memset(nvm(), 0, sizeof(NvmData));
    nvm()->header.magic = YORA_HAL_NVM_MAGIC;
    nvm()->header.version = YORA_HAL_NVM_VERSION;
    nvm()->boot_mode = YoraHalNvmBootModeNormal;
}

void yora_hal_nvm_init_early(void) {
    // The record survives only with the backup SRAM's retention on, and the
    // backup domain takes writes only once they are allowed.
    yora_hal_bus_enable(YoraHalBusPWR);
    chip_rtc_write(ChipRtcBlockPwr, CHIP_PWR_BDCR1, chip_rtc_read(ChipRtcBlockPwr, CHIP_PWR_BDCR1) | CHIP_PWR_BDCR1_BREN);
    while(!(chip_rtc_read(ChipRtcBlockPwr, CHIP_PWR_BDCR1) & CHIP_PWR_BDCR1_BREN)) {
    }
    // The clock set-up relies on this access as well when it starts the LSE.
    chip_rtc_write(ChipRtcBlockPwr, CHIP_PWR_DBPR, CHIP_PWR_DBPR_DBP);
    while(!(chip_rtc_read(ChipRtcBlockPwr, CHIP_PWR_DBPR) & CHIP_PWR_DBPR_DBP)) {
    }
    // A record newer than YORA_HAL_NVM_VERSION takes neither branch and is kept.
    if(!yora_hal_nvm_is_valid()) {
        yora_hal_nvm_reset();
        nvm_was_reset = true;
    } else if(nvm()->header.version < YORA_HAL_NVM_VERSION) {
        yora_hal_nvm_migrate(nvm()->header.version);
    }
    // The record holds an address, not the text, so it is refreshed on every start.
    nvm()->version = uint32_t(reinterpret_cast<uintptr_t>(version_get()));

    if(yora_hal_nvm_is_flag_set(YoraHalNvmFlagDebug)) {
        yora_hal_debug_enable();
        yora_log_set_level(YoraLogLevelDebug);
    } else {
        yora_hal_debug_disable();
        yora_log_set_level(YoraLogLevelDefault);
    }
}

void yora_hal_nvm_init(void) {
    if(nvm_was_reset) YORA_LOG_W(TAG, "Data was reset");
    YORA_LOG_I(TAG, "Init OK");
}

bool yora_hal_nvm_is_flag_set(YoraHalNvmFlag flag) {
    yora_check(flag < YoraHalNvmFlagCount);
    // The flag is a bit position, not a mask: flags of 4 (binary 100) mean that flag 2 is set.
    return (nvm()->flags >> flag) & 1U;
}

YoraHalNvmBootMode yora_hal_nvm_get_boot_mode(void) {
    return YoraHalNvmBootMode(nvm()->boot_mode);
}

void yora_hal_nvm_set_fault_data(uint32_t value) {
    nvm()->fault_data = value;
}

}  // extern "C"
