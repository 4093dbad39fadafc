/*
 * Gathers the device's identity into one static state from four OTP records and the chip's unique
 * id, and serves it through plain getters. yora_hal_version_init has to run first: before it the
 * strings are empty and no record counts as valid. The string and byte getters return pointers
 * into that state, so running it again rewrites what callers hold. Only the first record's
 * contents are kept; the other three are read just to learn whether they are valid.
 */
#include "yora_hal_version.h"

#include <stdio.h>
#include <string.h>

#include "check.h"
#include "chip_flash.h"
#include "chip_uid.h"
#include "log.h"
#include "version.h"

#define TAG "YoraHalVersion"

static_assert(sizeof(Otp1Data) == 26 && sizeof(Otp2Data) == 10 && sizeof(Otp3Data) == 61 && sizeof(Otp4Data) == 128,
              "OTP records are laid out byte for byte as the factory writes them");

namespace {

struct YoraHalVersionState {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    // Eight characters from the record and a terminator.
    char model_code[9];
    // Four values of at most 255 give "255.F255.B255.C255", 18 characters and a terminator, so the
    // text always fits.
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
};

YoraHalVersionState state;
// Kept so the target and codes come from the same reading.
Otp1Data otp1;

constexpr char kUnknown[] = "Unknown";
// Organisationally unique prefix of the MAC addresses the device makes up.
constexpr uint8_t kDerivedMacPrefix[3] = {0x0C, 0xFA, 0x22};

// Copies the record of `block` out of OTP memory into `record` (`size` bytes)
// and says whether the factory wrote it: not blank, the magic, and the index
// naming the block it sits in (a record copied into the wrong block is not
// trusted).
bool otp_read_block(YoraHalFlashOtpBlock block, void* record, size_t size) {
    // An address that can't be mapped is fatal, while a blank or foreign record is an ordinary
    // false result.
    const volatile uint8_t* otp = chip_flash_memory(yora_hal_flash_otp_get_block_address(block), size);
    yora_check(otp);
    uint8_t* out = static_cast<uint8_t*>(record);
    bool blank = true;
    for(size_t i = 0; i < size; i++) {
        out[i] = otp[i];
        // Erased flash reads as 0xFF, so a single other byte shows that something was written.
        if(out[i] != 0xFF) blank = false;
    }
    YoraHalFlashOtpHeader header;
    memcpy(&header, record, sizeof header);
    return !blank && header.magic == YORA_HAL_VERSION_OTP_MAGIC && header.index == uint8_t(block);
}

template <typename Record>
bool otp_is_provisioned(YoraHalFlashOtpBlock block) {
    // The copy is dropped on return; only the verdict is used.
    Record record;
    return otp_read_block(block, &record, sizeof record);
}

const char* otp_state_name(bool valid) {
    return valid ? "valid" : "empty";
}

}  // namespace

extern "C" {

void yora_hal_version_init(void) {
    uint32_t uid[CHIP_UID_WORDS];
    chip_uid_read(uid);
    for(size_t i = 0; i < sizeof state.hw_uid; i++) {
        // Reverses the byte order: hw_uid[0] takes byte 11, the top byte of uid[2], and hw_uid[11]
        // takes the lowest byte of uid[0].
        const size_t byte = sizeof state.hw_uid - 1 - i;
        state.hw_uid[i] = uint8_t(uid[byte / 4] >> (8 * (byte % 4)));
    }

    state.otp1_valid = otp_read_block(YoraHalOtpBlockOtp1, &otp1, sizeof otp1);
    state.otp2_valid = otp_is_provisioned<Otp2Data>(YoraHalOtpBlockOtp2);
    state.otp3_valid = otp_is_provisioned<Otp3Data>(YoraHalOtpBlockOtp3);
    state.otp4_valid = otp_is_provisioned<Otp4Data>(YoraHalOtpBlockOtp4);

    if(state.otp1_valid) {
        memcpy(state.model_code, otp1.hw_model, sizeof otp1.hw_model);
        // The record's model may fill all 8 bytes without a terminator, so one is added here.
        state.model_code[sizeof otp1.hw_model] = '\0';
        snprintf(state.hw_version_code, sizeof state.hw_version_code, "%u.F%u.B%u.C%u", unsigned(otp1.hw_version),
                 unsigned(otp1.hw_target), unsigned(otp1.hw_body), unsigned(otp1.hw_connect));
        memcpy(state.usb_mac, otp1.u5_usb_mac, sizeof state.usb_mac);
    } else {
        strcpy(state.model_code, kUnknown);
        strcpy(state.hw_version_code, kUnknown);
        memcpy(state.usb_mac, kDerivedMacPrefix, sizeof kDerivedMacPrefix);
        // Three bytes of the unique id follow the prefix, so the same chip gets the same address
        // at each start. For example uid[0] = 0x00230041 gives 0x23 and then 0x41.
        state.usb_mac[3] = uint8_t(uid[0] >> 16);
        state.usb_mac[4] = uint8_t(uid[0]);
        state.usb_mac[5] = uint8_t(uid[1] >> 16);
    }

    YORA_LOG_I(TAG, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", otp_state_name(state.otp1_valid),
               otp_state_name(state.otp2_valid), otp_state_name(state.otp3_valid), otp_state_name(state.otp4_valid));
}

uint8_t yora_hal_version_get_hw_target(void) {
    return state.otp1_valid ? otp1.hw_target : version_get_target(version_get());
}

// Without a valid OTP1 both sides are the running image's target, so the result is true.
bool yora_hal_version_check_target_match(void) {
    return yora_hal_version_get_hw_target() == version_get_target(version_get());
}

bool yora_hal_version_is_otp_valid(YoraHalFlashOtpBlock block) {
    switch(block) {
    case YoraHalOtpBlockOtp1:
        return state.otp1_valid;
    case YoraHalOtpBlockOtp2:
        return state.otp2_valid;
    case YoraHalOtpBlockOtp3:
        return state.otp3_valid;
    case YoraHalOtpBlockOtp4:
        return state.otp4_valid;
    }
    // Reached for a block number other than the four records.
    return false;
}

const char* yora_hal_version_get_model_code(void) {
    return state.model_code;
}

const char* yora_hal_version_get_hw_version_code(void) {
    return state.hw_version_code;
}

const uint8_t* yora_hal_version_get_usb_mac(void) {
    return state.usb_mac;
}

const uint8_t* yora_hal_version_get_uid(void) {
    return state.hw_uid;
}

}  // extern "C"
