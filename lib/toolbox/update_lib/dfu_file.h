// Reader of the DfuSe file that carries the main firmware: checks its prefix,
// suffix and whole-file CRC, and walks its elements page by page, handing each
// page-sized block to a caller's page task. It knows nothing about flashing.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// All fields little-endian, packed as they lie in the file.
typedef struct __attribute__((packed)) {
    char szSignature[5];  // "DfuSe"
    uint8_t bVersion;     // 1
    uint32_t DFUImageSize;  // file size without the 16-byte suffix
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;  // 0x011A
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;  // 16
    uint32_t dwCRC;
} DfuSuffix;

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// One page-sized block at the start of flash page `page` (counted from the
// flash base; 16 bits so that every page of a 4 MiB part can be named).
// False stops the element.
typedef bool (*DfuPageTaskCb)(uint16_t page, const uint8_t* data, uint16_t length);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
// Accepts or rejects an element; asked about its first and its last byte. An
// element refused for either is skipped when it lies wholly outside the flash
// and fails the walk when it overlaps the flash's start or end.
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;  // may be null
    void* context;                      // passed to progress_cb only
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// Prefix and suffix against the expected identifiers: bTargets, or 0 when
// anything is wrong. The file must be open.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);

// True when the whole file passes the DFU CRC; progress is reported as the
// file is read.
bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context);

// Walks every element of every target and runs the page task for each block.
// The whole layout (element alignment, elements inside the image, pages
// inside the flash) is checked before the first page task runs, so a bad file
// is refused before anything is changed. Progress rises once from 0 to 100
// over the bytes of all elements together.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets);

// One element whose header was just read; the file is positioned at its data.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* dfuf,
                                                            const ImageElementHeader* header);

#ifdef __cplusplus
}
#endif
