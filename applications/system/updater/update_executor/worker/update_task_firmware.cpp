// The main-firmware stage: the DfuSe file is checked whole (CRC, then prefix
// and suffix) before any page changes, then every page it covers is erased
// and programmed, then all of them are read back and compared.
#include <string.h>

#include "chip_flash.h"
#include "dfu_file.h"
#include "update_task_i.h"
#include "yora_core.h"
#include "yora_hal_flash.h"

#define TAG "UpdExecTask"

namespace {

constexpr DfuValidationParams qrt_dfu_params = {0x0483, 0xDF11, 0xFFFF};

// Pages are numbered from the flash base: page 0 gives the base itself, page 3 the base plus three
// page sizes.
size_t page_address(uint16_t page) { return yora_hal_flash_get_base() + size_t(page) * yora_hal_flash_get_page_size(); }

}  // namespace

// The context must be the task. Only the percentage changes here, so the CRC, write and compare
// passes can share this callback, provided each has had its stage entered first.
void update_task_file_progress(uint8_t progress, void* context) {
    update_executor_task_set_progress(static_cast<UpdateExecutorTask*>(context), UpdateExecutorTaskStageProgress,
                                      progress);
}

// The range is half-open: the base itself passes, the free end address does not.
bool check_address_boundaries(size_t address) {
    const size_t base = yora_hal_flash_get_base();
    const size_t end = reinterpret_cast<uintptr_t>(yora_hal_flash_get_free_end_address());
    YORA_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", unsigned(address), unsigned(base),
               unsigned(end));
    return base <= address && address < end;
}

// Always returns true; a page that did not take its data is found later, by the compare pass.
bool update_task_flash_program_page(uint16_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    YORA_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u", unsigned(i_page),
               unsigned(page_address(i_page)), unsigned(update_block_len));
    yora_hal_flash_program_page(i_page, update_block, update_block_len);
    return true;
}

// Compares only the first update_block_len bytes, so the rest of a partly filled page is not
// looked at. The first differing byte ends the pass with a failure, as does a null flash pointer.
// The volatile pointer makes every byte a real read of the flash.
bool update_task_compare_flash(uint16_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    YORA_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u", unsigned(i_page),
               unsigned(page_address(i_page)), unsigned(update_block_len));
    const volatile uint8_t* flash = chip_flash_memory(uint32_t(page_address(i_page)), update_block_len);
    if(!flash) return false;
    for(uint16_t i = 0; i < update_block_len; ++i) {
        if(flash[i] != update_block[i]) return false;
    }
    return true;
}

bool update_task_write_dfu(UpdateExecutorTask* task) {
    yora_check(task);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageValidateDFUImage, 0);
    // The stage is entered before the open, so a file that cannot be opened fails as DFU
    // validation at 0 percent. The handle then serves all three passes.
    if(!update_executor_task_open_file(task, update_task_manifest_path(task, UpdateManifestPathDfu))) return false;

    if(!dfu_file_validate_crc(task->file, update_task_file_progress, task)) return false;
    const uint8_t targets = dfu_file_validate_headers(task->file, &qrt_dfu_params);
    YORA_LOG_I(TAG, "DFU targets: %u", unsigned(targets));
    if(targets == 0) {
        // The CRC pass has left the percentage in the CRC row; say what failed.
        update_executor_task_set_error_text(task, "DFU file header error");
        return false;
    }

    DfuUpdateTask page_task = {update_task_flash_program_page, update_task_file_progress, check_address_boundaries,
                               task};
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashWrite, 0);
    if(!dfu_file_process_targets(&page_task, task->file, targets)) return false;

    // Only the page callback is swapped; file, targets and address check stay the same, so the
    // second walk compares the data that the first one programmed.
    page_task.task_cb = update_task_compare_flash;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashValidate, 0);
    return dfu_file_process_targets(&page_task, task->file, targets);
}
