// SD/MMC host: initialises the card behind the storage backend and moves
// 512-byte blocks between memory and the card. Only the storage service's
// thread calls the transfer functions.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalSdErrorNone = 0,
    YoraHalSdErrorDataCrcFail = 1,
    YoraHalSdErrorDataTimeout = 2,
    YoraHalSdErrorTxUnderrun = 3,
    YoraHalSdErrorRxOverrun = 4,
    YoraHalSdErrorAddrMisaligned = 5,
    YoraHalSdErrorBlockLenErr = 6,
    YoraHalSdErrorEraseSeqErr = 7,
    YoraHalSdErrorBadEraseParam = 8,
    YoraHalSdErrorWriteProtViolation = 9,
    YoraHalSdErrorLockUnlockFailed = 10,
    YoraHalSdErrorComCrcFailed = 11,
    YoraHalSdErrorIllegalCmd = 12,
    YoraHalSdErrorCardEccFailed = 13,
    YoraHalSdErrorCcErr = 14,
    YoraHalSdErrorGeneralUnknownErr = 15,
    YoraHalSdErrorStreamReadUnderrun = 16,
    YoraHalSdErrorStreamWriteOverrun = 17,
    YoraHalSdErrorCidCsdOverwrite = 18,
    YoraHalSdErrorWpEraseSkip = 19,
    YoraHalSdErrorCardEccDisabled = 20,
    YoraHalSdErrorEraseReset = 21,
    YoraHalSdErrorAkeSeqErr = 22,
    YoraHalSdErrorInvalidVoltRange = 23,
    YoraHalSdErrorAddrOutOfRange = 24,
    YoraHalSdErrorRequestNotApplicable = 25,
    YoraHalSdErrorParam = 26,
    YoraHalSdErrorUnsupportedFeature = 27,
    YoraHalSdErrorBusy = 28,
    YoraHalSdErrorDma = 29,
    YoraHalSdErrorTimeout = 30,
    YoraHalSdErrorCardAbsent = 31,
    YoraHalSdErrorOther = 32,
} YoraHalSdError;

typedef enum {
    YoraHalSdVersion1 = 0,
    YoraHalSdVersion2 = 1,
} YoraHalSdVersion;

typedef enum {
    YoraHalSdTypeSC = 0,
    YoraHalSdTypeHCXC = 1,
    YoraHalSdTypeMMCLowCapacity = 2,
    YoraHalSdTypeMMCHighCapacity = 3,
} YoraHalSdType;

typedef enum {
    YoraHalSdSpeedNormal = 0,
    YoraHalSdSpeedHigh = 1,
    YoraHalSdSpeedUltraHigh = 2,
} YoraHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;  // always 512
    uint8_t version;              // YoraHalSdVersion
    uint8_t type;                 // YoraHalSdType
    uint8_t speed;                // YoraHalSdSpeed
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} YoraHalSdInfo;

// Marks the card not alive; have_rtos selects event flags over polling.
void yora_hal_sdmmc_init(bool have_rtos);
// Identifies the card; on success it is alive until a transfer fails.
YoraHalSdError yora_hal_sdmmc_init_card(void);
// address and count in 512-byte blocks. count 0 succeeds without touching the
// card; a range past the card's end fails with YoraHalSdErrorParam and leaves
// it alive; any other failure marks the card not alive.
YoraHalSdError yora_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
YoraHalSdError yora_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
// YoraHalSdErrorCardAbsent while the card is not alive.
YoraHalSdError yora_hal_sdmmc_get_card_info(YoraHalSdInfo* info);
bool yora_hal_sd_alive(void);
// The card clock the host drives now, in Hz.
uint32_t yora_hal_sdmmc_card_clock_hz(void);

#ifdef __cplusplus
}
#endif
