// Factory records in the OTP area of a flash model, for tests that need a
// device with a given identity (its hardware target above all).
#pragma once
#include <cstddef>
#include <cstdint>

#include "yora_hal_version.h"

struct FlashModel;

// A provisioned OTP1 record with the given target and plausible other fields.
Otp1Data otp1_record(uint8_t target);

// Writes `size` bytes of `record` at the start of OTP block `block`.
void otp_write_record(FlashModel* model, YoraHalFlashOtpBlock block, const void* record, size_t size);
// Back to a blank OTP area (all 0xFF), as a new chip has.
void otp_erase(FlashModel* model);

// OTP1 provisioned for `target`, then the identity read again, so
// yora_hal_version_get_hw_target() reports `target`.
void otp_provision_target(FlashModel* model, uint8_t target);
