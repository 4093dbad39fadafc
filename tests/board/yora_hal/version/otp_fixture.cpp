/*
 * Builds a valid OTP1 record and copies records straight into the flash model's memory, so no
 * programming step is simulated. Provisioning joins the two and runs the version init last,
 * because the getters report what init read.
 */
#include "otp_fixture.h"

#include <cstdlib>
#include <cstring>

#include "chip_flash.h"
#include "flash_model.h"

Otp1Data otp1_record(uint8_t target) {
    Otp1Data r;
    // Clears padding and unused bytes too, so the shorter model name ends in zeros and the written
    // bytes are always the same.
    std::memset(&r, 0, sizeof r);
    r.header = {YORA_HAL_VERSION_OTP_MAGIC, YoraHalOtpBlockOtp1, 1};
    r.hw_timestamp = 1767225600;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(r.u5_usb_mac, mac, sizeof mac);
    std::memcpy(r.hw_model, "YM-100", 6);
    r.hw_version = 3;
    r.hw_target = target;
    r.hw_body = 2;
    r.hw_connect = 1;
    return r;
}

void otp_write_record(FlashModel* model, YoraHalFlashOtpBlock block, const void* record, size_t size) {
    uint8_t* otp = flash_model_memory(model, yora_hal_flash_otp_get_block_address(block), size);
    if(!otp) std::abort();
    std::memcpy(otp, record, size);
}

void otp_erase(FlashModel* model) {
    std::memset(flash_model_memory(model, CHIP_FLASH_OTP_BASE, CHIP_FLASH_OTP_SIZE), 0xFF, CHIP_FLASH_OTP_SIZE);
}

void otp_provision_target(FlashModel* model, uint8_t target) {
    const Otp1Data record = otp1_record(target);
    otp_write_record(model, YoraHalOtpBlockOtp1, &record, sizeof record);
    yora_hal_version_init();
}
