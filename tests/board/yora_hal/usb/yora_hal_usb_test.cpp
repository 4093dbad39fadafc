// The USB step on the USB core model: the normal path leaves the core reset,
// clocked and soft-disconnected with VBUS sensing off and B-valid forced; each
// power or reset problem is logged with its text, leaves the controller off
// and does not stop the boot.
#include "yora_hal_usb.h"

#include <gtest/gtest.h>

#include "chip_rcc.h"
#include "chip_rcc_host.h"
#include "chip_usb.h"
#include "chip_usb_host.h"
#include "device_run.h"
#include "sim_device.h"
#include "usb_core_model.h"

namespace {

constexpr uint32_t kOtgClockBit = 1u << 14;

// Each run() builds a new core model and leaves it attached, so a test can inspect the registers
// after the device has stopped. A test that calls run() more than once has to detach and free the
// model in between.
class YoraHalUsbTest : public ::testing::Test {
protected:
    void TearDown() override {
        chip_usb_host_attach(nullptr);
        usb_core_model_free(model);
    }
    DeviceRun run(UsbCoreModelFault fault, bool* result, SimTimeNs* took = nullptr) {
        // The clock registers outlive a run, so without this reset otg_clocked() could see the
        // enable bit of an earlier one.
        chip_rcc_host_reset();
        UsbCoreModelConfig config;
        config.fault = fault;
        model = usb_core_model_alloc(config);
        chip_usb_host_attach(model);
        // Captured by copy, which copies the pointers: the result and the duration still land in
        // the caller's variables.
        return device_run([=] {
            const SimTimeNs start = sim_time_now_ns();
            *result = yora_hal_usb_init();
            if(took) *took = sim_time_now_ns() - start;
        });
    }
    static bool otg_clocked() {
        // The enable register lies at a fixed distance from the reset register of the same bus, so
        // its address is worked out from that one.
        return (chip_rcc_host_register(CHIP_RCC_AHB2RSTR1 + CHIP_RCC_ENR_FROM_RSTR) & kOtgClockBit) != 0;
    }
    UsbCoreModel* model = nullptr;
};

TEST_F(YoraHalUsbTest, NormalPathLeavesTheCoreSoftDisconnected) {
    bool ok = false;
    const DeviceRun r = run(UsbCoreModelFaultNone, &ok);
    ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
    EXPECT_TRUE(ok);
    const auto lines = device_log_lines(r.log);
    EXPECT_TRUE(device_log_has(lines, "I [YoraHalUsb] Init OK")) << r.log;
    EXPECT_FALSE(device_log_has(lines, "E [YoraHalUsb]")) << r.log;

    EXPECT_TRUE(otg_clocked());
    EXPECT_FALSE(usb_core_model_visible_on_bus(model)) << "D+ pulled up: a host would enumerate us";
    EXPECT_EQ(chip_usb_read(ChipUsbBlockOtg, CHIP_USB_GAHBCFG) & CHIP_USB_GAHBCFG_GINTMSK, 0u);
    EXPECT_EQ(chip_usb_read(ChipUsbBlockOtg, CHIP_USB_GCCFG) & CHIP_USB_GCCFG_VBDEN, 0u);
    const uint32_t both = CHIP_USB_GOTGCTL_BVALOEN | CHIP_USB_GOTGCTL_BVALOVAL;
    // Compared with the whole mask because both bits are needed: one switches the override on, the
    // other is the value it forces. A plain bit test would pass with either alone.
    EXPECT_EQ(chip_usb_read(ChipUsbBlockOtg, CHIP_USB_GOTGCTL) & both, both);
    const uint32_t grstctl = chip_usb_read(ChipUsbBlockOtg, CHIP_USB_GRSTCTL);
    // The core clears this bit itself when its reset is done, so a bit still set would mean that
    // init had not waited for the end.
    EXPECT_EQ(grstctl & CHIP_USB_GRSTCTL_CSRST, 0u);
    const uint32_t vosr = chip_usb_read(ChipUsbBlockPwr, CHIP_USB_PWR_VOSR);
    EXPECT_TRUE(vosr & CHIP_USB_PWR_VOSR_BOOSTRDY);
    EXPECT_TRUE(vosr & CHIP_USB_PWR_VOSR_USBBOOSTRDY);
    EXPECT_TRUE(chip_rcc_read(ChipRccBlockSyscfg, CHIP_USB_SYSCFG_OTGHSPHYCR) & CHIP_USB_SYSCFG_OTGHSPHYCR_EN);
}

TEST_F(YoraHalUsbTest, EachFaultIsLoggedAndLeavesUsbOffWithoutStoppingTheBoot) {
    const struct {
        UsbCoreModelFault fault;
        const char* line;
    } cases[] = {
        {UsbCoreModelFaultEpodBoosterNeverReady, "E [YoraHalUsb] Failed to enable EPOD booster"},
        {UsbCoreModelFaultUsbBoosterNeverReady, "E [YoraHalUsb] Failed to enable USBEPOD booster"},
        {UsbCoreModelFaultAhbNeverIdle, "E [YoraHalUsb] AHB is not idle before core reset"},
        {UsbCoreModelFaultCoreNeverResets, "E [YoraHalUsb] Failed to reset USB core"},
        {UsbCoreModelFaultAhbBusyAfterReset, "E [YoraHalUsb] AHB is not idle after core reset"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts as true, the opposite of what is expected, so the false checked below can only
        // come from the init call.
        bool ok = true;
        SimTimeNs took = 0;
        const DeviceRun r = run(c.fault, &ok, &took);
        ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
        EXPECT_FALSE(ok);
        const auto lines = device_log_lines(r.log);
        EXPECT_TRUE(device_log_has(lines, c.line)) << r.log;
        EXPECT_FALSE(device_log_has(lines, "I [YoraHalUsb] Init OK")) << r.log;
        EXPECT_FALSE(otg_clocked());
        EXPECT_FALSE(usb_core_model_visible_on_bus(model));
        // Each wait gives up after its 10 ms, not at once and not for ever.
        EXPECT_GE(took, 10'000'000u);
        // The upper bound leaves room for one wait that runs out after 10 ms and for the steps
        // before it, but not for a retry that keeps adding further waits.
        EXPECT_LT(took, 40'000'000u);
        chip_usb_host_attach(nullptr);
        usb_core_model_free(model);
        // Cleared because TearDown() frees whatever is still held here; the address just freed
        // would otherwise be freed a second time after the last case.
        model = nullptr;
    }
}

}  // namespace
