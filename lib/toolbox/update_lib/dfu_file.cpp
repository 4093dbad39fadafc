#include "dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include "crc32_calc.h"
#include "yora_core.h"
#include "yora_hal_flash.h"

#define TAG "DfuFile"

namespace {

constexpr uint32_t kSuffixSize = sizeof(DfuSuffix);
constexpr uint16_t kBcdDfu = 0x011A;
constexpr uint32_t kTargetsOffset = sizeof(DfuPrefix);

static_assert(sizeof(DfuPrefix) == 11 && sizeof(TargetPrefix) == 274 && sizeof(ImageElementHeader) == 8 &&
              sizeof(DfuSuffix) == 16);

template <typename T>
bool read_exact(File* file, T* out) {
    return storage_file_read(file, out, sizeof(T)) == sizeof(T);
}

bool seek_to(File* file, uint64_t offset) {
    return offset <= UINT32_MAX && storage_file_seek(file, uint32_t(offset), true);
}

void report(const DfuUpdateTask* task, uint8_t progress) {
    if(task->progress_cb) task->progress_cb(progress, task->context);
}

enum class Placement { Accepted, Outside, Overlapping };

// The address check is asked about the element's first and last byte. An
// element it refuses is skipped only when none of its bytes falls inside the
// flash: one that overlaps the flash's start or end would otherwise be
// dropped in silence, or written cut short.
Placement element_placement(const DfuUpdateTask* task, const ImageElementHeader* header) {
    if(!task->address_cb) return Placement::Accepted;
    const uint64_t first = header->dwElementAddress;
    // Computed wide: a last byte past the 32-bit address space is outside every range.
    const uint64_t last = header->dwElementSize > 0 ? first + header->dwElementSize - 1 : first;
    if(last <= SIZE_MAX && task->address_cb(size_t(first)) && task->address_cb(size_t(last))) {
        return Placement::Accepted;
    }
    const uint64_t flash_base = yora_hal_flash_get_base();
    const uint64_t flash_end = reinterpret_cast<uintptr_t>(yora_hal_flash_get_free_end_address());
    const bool touches_flash = header->dwElementSize > 0 && first < flash_end && last >= flash_base;
    return touches_flash ? Placement::Overlapping : Placement::Outside;
}

bool page_aligned(const ImageElementHeader* header) {
    return header->dwElementAddress % yora_hal_flash_get_page_size() == 0;
}

// Everything the page walk would find wrong, found without doing any work:
// the element is aligned, its data lies inside the image (before the suffix),
// and, if the address check takes it, every page it covers is in the flash.
bool element_layout_valid(const DfuUpdateTask* task, File* file, const ImageElementHeader* header,
                          uint64_t image_size) {
    const unsigned long address = header->dwElementAddress;
    const unsigned long size = header->dwElementSize;
    const uint64_t data_end = storage_file_tell(file) + uint64_t(header->dwElementSize);
    if(!page_aligned(header)) {
        YORA_LOG_E(TAG, "Element at 0x%08lX is not on a page boundary", address);
        return false;
    }
    if(data_end > image_size) {
        YORA_LOG_E(TAG, "Element at 0x%08lX, size %lu runs past the image", address, size);
        return false;
    }
    const Placement placement = element_placement(task, header);
    if(placement == Placement::Overlapping) {
        YORA_LOG_E(TAG, "Element at 0x%08lX, size %lu overlaps the flash boundary", address, size);
        return false;
    }
    if(placement == Placement::Accepted && header->dwElementSize > 0) {
        const uint64_t last = uint64_t(header->dwElementAddress) + header->dwElementSize - 1;
        if(last > SIZE_MAX || yora_hal_flash_get_page_number(size_t(last)) < 0 ||
           yora_hal_flash_get_page_number(header->dwElementAddress) < 0) {
            YORA_LOG_E(TAG, "Element at 0x%08lX, size %lu is outside the flash", address, size);
            return false;
        }
    }
    return seek_to(file, data_end);
}

enum class Pass { Check, Run };

// A walk is one progress bar on the screen: each element's percentage is
// placed on the bytes of the whole file, so that a file of several elements
// rises once to 100 instead of falling back to 0 at every element.
struct WalkProgress {
    const DfuUpdateTask* task;
    uint64_t total_bytes;    // of every element, skipped ones included
    uint64_t done_bytes;     // of the elements before the current one
    uint32_t element_bytes;  // of the current one
    int last_reported;
};

void report_walk(uint8_t element_percent, void* context) {
    auto* progress = static_cast<WalkProgress*>(context);
    const uint64_t bytes = progress->done_bytes + uint64_t(progress->element_bytes) * element_percent / 100;
    const int percent = progress->total_bytes ? int(bytes * 100 / progress->total_bytes) : element_percent;
    if(percent == progress->last_reported) return;
    progress->last_reported = percent;
    report(progress->task, uint8_t(percent));
}

bool walk(const DfuUpdateTask* task, File* file, uint8_t n_targets, Pass pass, WalkProgress* progress) {
    const uint64_t file_size = storage_file_size(file);
    if(file_size < kTargetsOffset + kSuffixSize || !seek_to(file, kTargetsOffset)) return false;
    const uint64_t image_size = file_size - kSuffixSize;
    const DfuUpdateTask placed = {task->task_cb, report_walk, task->address_cb, progress};

    for(uint8_t target = 0; target < n_targets; ++target) {
        TargetPrefix prefix;
        if(!read_exact(file, &prefix)) return false;
        for(uint32_t element = 0; element < prefix.dwNbElements; ++element) {
            ImageElementHeader header;
            if(!read_exact(file, &header)) return false;
            if(pass == Pass::Check) {
                if(!element_layout_valid(task, file, &header, image_size)) return false;
                progress->total_bytes += header.dwElementSize;
                continue;
            }
            progress->element_bytes = header.dwElementSize;
            if(dfu_file_perform_task_for_update_pages(&placed, file, &header) == UpdateBlockResult_Failed) {
                return false;
            }
            progress->done_bytes += header.dwElementSize;
        }
    }
    return true;
}

}  // namespace

uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    yora_check(dfuf);
    yora_check(reference_params);
    yora_check(storage_file_is_open(dfuf));
    if(!storage_file_seek(dfuf, 0, true)) return 0;

    const uint64_t file_size = storage_file_size(dfuf);
    DfuPrefix prefix;
    if(!read_exact(dfuf, &prefix)) return 0;
    if(file_size < sizeof(DfuPrefix) + kSuffixSize) return 0;
    if(memcmp(prefix.szSignature, "DfuSe", sizeof prefix.szSignature) != 0 || prefix.bVersion != 1 ||
       prefix.DFUImageSize != file_size - kSuffixSize) {
        return 0;
    }

    DfuSuffix suffix;
    if(!seek_to(dfuf, file_size - kSuffixSize) || !read_exact(dfuf, &suffix)) return 0;
    if(suffix.bLength != kSuffixSize || suffix.bcdDFU != kBcdDfu) return 0;
    if(suffix.idVendor != reference_params->vendor || suffix.idProduct != reference_params->product ||
       suffix.bcdDevice != reference_params->device) {
        return 0;
    }
    return prefix.bTargets;
}

bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context) {
    yora_check(dfuf);
    // The CRC register over a message followed by its own complemented CRC
    // always ends at this residue.
    return crc32_calc_file(dfuf, progress_cb, context) == 0xFFFFFFFFu;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets) {
    yora_check(task);
    yora_check(dfuf);
    WalkProgress progress = {task, 0, 0, 0, -1};
    if(!walk(task, dfuf, n_targets, Pass::Check, &progress)) return false;
    return walk(task, dfuf, n_targets, Pass::Run, &progress);
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* dfuf,
                                                            const ImageElementHeader* header) {
    yora_check(task);
    yora_check(header);
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;

    report(task, 0);
    if(!page_aligned(header)) return UpdateBlockResult_Failed;

    const Placement placement = element_placement(task, header);
    if(placement == Placement::Overlapping) return UpdateBlockResult_Failed;
    if(placement == Placement::Outside) {
        seek_to(dfuf, storage_file_tell(dfuf) + uint64_t(size));
        report(task, 100);
        YORA_LOG_W(TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   (unsigned long)address, (unsigned long)size);
        return UpdateBlockResult_Skipped;
    }

    const size_t page_size = yora_hal_flash_get_page_size();
    uint8_t* block = static_cast<uint8_t*>(malloc(page_size));
    YORA_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu", (unsigned long)address, (unsigned long)size);

    uint32_t offset = 0;
    while(offset < size) {
        const uint32_t want = size - offset < page_size ? size - offset : uint32_t(page_size);
        const size_t got = storage_file_read(dfuf, block, want);
        if(got == 0) break;
        const int16_t page = yora_hal_flash_get_page_number(size_t(address) + offset);
        if(page < 0) break;
        if(!task->task_cb(uint16_t(page), block, uint16_t(got))) break;
        offset += uint32_t(got);
        report(task, uint8_t(uint64_t(offset) * 100 / size));
    }
    free(block);
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}
