// The DfuSe reader on arbitrary files: CRC, headers, and the page walk with
// a page task that checks what it is handed. The task never fails, so a walk
// that fails must have failed on the file's layout, and that is found before
// the first page task: a failed walk that handed out a block would have
// erased flash for a file it then refused.
#include <cstdlib>

#include "dfu_file.h"
#include "fuzz_scratch_file.h"

namespace {

size_t g_blocks = 0;

bool check_block(uint16_t page, const uint8_t* data, uint16_t length) {
    // Every block starts a page inside a 4 MiB flash and holds at most a page.
    if(page >= 512 || length == 0 || length > 8192 || !data) abort();
    ++g_blocks;
    return true;
}

bool inside_flash(size_t address) { return address >= 0x08000000u && address < 0x08400000u; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz_put_file("fuzz.dfu", data, size);
    File* file = storage_file_alloc(fuzz_storage());
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        (void)dfu_file_validate_crc(file, nullptr, nullptr);
        const DfuValidationParams params = {0x0483, 0xDF11, 0xFFFF};
        uint8_t targets = dfu_file_validate_headers(file, &params);
        // Walk even what the headers refuse, to reach the element parsing.
        if(targets == 0 && size > 10) targets = data[10];
        const DfuUpdateTask task = {check_block, nullptr, (size % 2) ? inside_flash : nullptr, nullptr};
        g_blocks = 0;
        if(!dfu_file_process_targets(&task, file, targets) && g_blocks != 0) abort();
    }
    storage_file_free(file);
    return 0;
}
