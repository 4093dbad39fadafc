/*
 * Checks which identity the version module reports for different contents of the OTP area and of
 * the chip's unique id. A test first prepares the flash model or the id, then runs the init on the
 * simulated device, and only then calls the getters, which answer from what that init read. A
 * record with a bad header has to count as an empty block, with the default target, unknown codes
 * and a MAC derived from the unique id in its place.
 */
#include "yora_hal_version.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "chip_flash_host.h"
#include "chip_uid_host.h"
#include "flash_model.h"
#include "on_device.h"
#include "otp_fixture.h"

namespace {

using Mac = std::array<uint8_t, 6>;

class YoraHalVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        flash = flash_model_alloc(FlashModelConfig{});
        chip_flash_host_attach(flash);
        chip_uid_host_reset();
    }
    void TearDown() override {
        // Detached before the model is freed, and the unique id is put back, since both are set
        // outside this object and would reach the next test.
        chip_flash_host_attach(nullptr);
        flash_model_free(flash);
        chip_uid_host_reset();
    }

    // The identity read on the device; returns the log lines init wrote.
    std::vector<std::string> init_on_device() {
        // Throws away what was logged before, so the result holds the lines of this init alone and
        // the caller can check their exact number.
        on_device_take_log();
        on_device_run([] { yora_hal_version_init(); });
        return on_device_take_log();
    }

    FlashModel* flash = nullptr;
};

Mac mac_of(const uint8_t* bytes) {
    Mac m;
    std::memcpy(m.data(), bytes, m.size());
    return m;
}

// Writes OTP1 as the factory would for `target`, changed by `edit`.
std::function<void(FlashModel*)> otp1_written(uint8_t target, void (*edit)(Otp1Data&)) {
    // Target and edit are captured by value because the writer runs later, from the case loop. The
    // edit is a plain function pointer, so the lambdas given for it cannot capture anything.
    return [target, edit](FlashModel* f) {
        Otp1Data r = otp1_record(target);
        edit(r);
        otp_write_record(f, YoraHalOtpBlockOtp1, &r, sizeof r);
    };
}

TEST_F(YoraHalVersionTest, OtpContentsGiveTargetCodesAndMac) {
    // The default id's first words are 0x0041002B and 0x3133510E.
    const Mac derived = {0x0C, 0xFA, 0x22, 0x41, 0x2B, 0x33};
    const Mac factory = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

    struct Case {
        const char* what;
        std::function<void(FlashModel*)> write;
        uint8_t target;
        bool match;
        const char* model;
        const char* version_code;
        Mac mac;
        const char* log;
    } cases[] = {
        {"provisioned for this image", otp1_written(21, [](Otp1Data&) {}), 21, true, "YM-100", "3.F21.B2.C1", factory,
         "OTP1: valid, OTP2: empty, OTP3: empty, OTP4: empty"},
        {"other hardware, every field at its widest", otp1_written(255,
                                                                   [](Otp1Data& r) {
                                                                       // Only the eight letters are copied, with no
                                                                       // terminating zero after them, so the model code has
                                                                       // to be ended by the code that reads it.
                                                                       std::memcpy(r.hw_model, "ABCDEFGH", 8);
                                                                       // Three digits in each number give the longest
                                                                       // version code, 18 characters and its terminator,
                                                                       // which the module's buffer has to hold.
                                                                       r.hw_version = r.hw_body = r.hw_connect = 255;
                                                                   }),
         255, false, "ABCDEFGH", "255.F255.B255.C255", factory, "OTP1: valid, OTP2: empty, OTP3: empty, OTP4: empty"},
        {"blank chip", [](FlashModel*) {}, 21, true, "Unknown", "Unknown", derived,
         "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"},
        {"OTP1 carrying another block's index", otp1_written(7, [](Otp1Data& r) { r.header.index = 2; }), 21, true,
         "Unknown", "Unknown", derived, "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"},
        {"OTP1 with a wrong magic", otp1_written(7, [](Otp1Data& r) { r.header.magic = 0x3712; }), 21, true,
         "Unknown", "Unknown", derived, "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"},
        {"OTP1 programmed to zeros",
         [](FlashModel* f) {
             // Zeros are not the blank state of flash, which is 0xFF, so the block has to be found
             // empty by its header and not by a comparison with erased bytes.
             const std::array<uint8_t, sizeof(Otp1Data)> zeros{};
             otp_write_record(f, YoraHalOtpBlockOtp1, zeros.data(), zeros.size());
         },
         21, true, "Unknown", "Unknown", derived, "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"},
        {"later blocks alone, OTP3 with OTP4's index",
         [](FlashModel* f) {
             Otp2Data r2{};
             r2.header = {YORA_HAL_VERSION_OTP_MAGIC, 2, 1};
             r2.hw_color = YoraHalVersionColorWhite;
             otp_write_record(f, YoraHalOtpBlockOtp2, &r2, sizeof r2);
             Otp3Data r3{};
             // The magic is right but the index names block 4, so this record is refused here,
             // while the same header is accepted in OTP4 below. Each block is judged by itself:
             // OTP2 is valid although OTP1 is empty.
             r3.header = {YORA_HAL_VERSION_OTP_MAGIC, 4, 1};
             otp_write_record(f, YoraHalOtpBlockOtp3, &r3, sizeof r3);
             Otp4Data r4{};
             r4.header = {YORA_HAL_VERSION_OTP_MAGIC, 4, 1};
             otp_write_record(f, YoraHalOtpBlockOtp4, &r4, sizeof r4);
         },
         21, true, "Unknown", "Unknown", derived, "OTP1: empty, OTP2: valid, OTP3: empty, OTP4: valid"},
    };
    // One after another on the same device: nothing of a provisioned reading
    // may survive into the next one.
    for(const Case& c : cases) {
        // Erased first, because a record covers only its own block and size and the rest would
        // keep the previous case's bytes.
        otp_erase(flash);
        c.write(flash);
        const auto log = init_on_device();
        EXPECT_EQ(yora_hal_version_get_hw_target(), c.target) << c.what;
        EXPECT_EQ(yora_hal_version_check_target_match(), c.match) << c.what;
        EXPECT_STREQ(yora_hal_version_get_model_code(), c.model) << c.what;
        EXPECT_STREQ(yora_hal_version_get_hw_version_code(), c.version_code) << c.what;
        EXPECT_EQ(mac_of(yora_hal_version_get_usb_mac()), c.mac) << c.what;
        // Fatal, unlike the checks before it, because the next line reads the first entry.
        ASSERT_EQ(log.size(), 1u) << c.what;
        EXPECT_EQ(log[0], std::string("I [YoraHalVersion] ") + c.log) << c.what;
    }
}

TEST_F(YoraHalVersionTest, UniqueIdIsKeptMostSignificantByteFirstAndSeedsTheMac) {
    const uint32_t words[CHIP_UID_WORDS] = {0x03020100, 0x07060504, 0x0B0A0908};
    chip_uid_host_set(words);
    init_on_device();
    const uint8_t* uid = yora_hal_version_get_uid();
    // The last word's top byte, 0x0B, comes first and the first word's lowest byte, 0x00, comes
    // last.
    for(int i = 0; i < 12; i++) EXPECT_EQ(uid[i], 11 - i) << "byte " << i;
    // After the fixed 0C:FA:22 come bits 16 to 23 and 0 to 7 of the first word, 0x02 and 0x00,
    // then bits 16 to 23 of the second, 0x06. The default id gives 0x41, 0x2B and 0x33 in the same
    // way.
    EXPECT_EQ(mac_of(yora_hal_version_get_usb_mac()), (Mac{0x0C, 0xFA, 0x22, 0x02, 0x00, 0x06}));
}

TEST_F(YoraHalVersionTest, ProvisioningHelperSetsTheTargetTheValidationSees) {
    // Run on the device because the helper ends with the version init. A target of 42 differs from
    // this image's 21, so the match must fail although the record itself is valid.
    on_device_run([this] { otp_provision_target(flash, 42); });
    EXPECT_EQ(yora_hal_version_get_hw_target(), 42);
    EXPECT_FALSE(yora_hal_version_check_target_match());
}

}  // namespace
