// The device's identity: the factory records in the flash's one-time-
// programmable area and the chip's unique id. The updater uses the hardware
// target to refuse an update built for other hardware. An unprovisioned
// device still has an identity: the running image's target, "Unknown" codes
// and a MAC address derived from the unique id.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "yora_hal_flash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define YORA_HAL_VERSION_OTP_MAGIC 0x3713

// Every OTP record opens with this; `index` is the record's block number.
typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} YoraHalFlashOtpHeader;

typedef enum {
    YoraHalVersionColorUnknown = 0,
    YoraHalVersionColorWhite = 1,
} YoraHalVersionColor;

typedef enum {
    YoraHalVersionKeyCurveNone = 0,
    YoraHalVersionKeyCurveSecp224r1 = 1,
} YoraHalVersionKeyCurve;

// Factory records, little-endian, in OTP blocks 1 to 4.
typedef struct __attribute__((packed)) {
    YoraHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8];  // not terminated when all 8 are used
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    YoraHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color;  // YoraHalVersionColor
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    YoraHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;  // YoraHalVersionKeyCurve
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

typedef struct __attribute__((packed)) {
    YoraHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

// Reads the OTP records and the unique id and logs which records are
// provisioned. Called from the early hardware set-up; safe to call again
// (it re-reads everything).
void yora_hal_version_init(void);

// OTP1's hardware target when OTP1 is provisioned, else the running image's.
uint8_t yora_hal_version_get_hw_target(void);
// True when the hardware target is the one this image is built for.
bool yora_hal_version_check_target_match(void);

// What yora_hal_version_init found.
bool yora_hal_version_is_otp_valid(YoraHalFlashOtpBlock block);
// OTP1's model, or "Unknown".
const char* yora_hal_version_get_model_code(void);
// "<version>.F<target>.B<body>.C<connect>" from OTP1, or "Unknown".
const char* yora_hal_version_get_hw_version_code(void);
// OTP1's USB MAC address, or one derived from the unique id; 6 bytes.
const uint8_t* yora_hal_version_get_usb_mac(void);
// The unique id's 12 bytes, most significant first; 12 bytes.
const uint8_t* yora_hal_version_get_uid(void);

#ifdef __cplusplus
}
#endif
