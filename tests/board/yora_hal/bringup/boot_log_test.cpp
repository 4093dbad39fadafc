// A boot of the board as main starts it, judged by its console: "Init" runs
// the full bring-up, each step's "Init OK" in the bring-up's order, before
// the build banner and the boot mode. The clock comes first, before the
// serial control puts the log on the console, so its line is not on the
// console; the clock it left is checked instead, and so is what the early
// set-up left in the clock and interrupt controllers. A chip as shipped has
// its option bytes mended on its first start, which restarts it once.
#include <string>
#include <vector>

#include "applications.h"
#include "main.h"
#include "chip_exti.h"
#include "chip_flash.h"
#include "chip_flash_host.h"
#include "chip_nvic.h"
#include "chip_rcc_host.h"
#include "flash_model.h"
#include "spine_fixture.h"

extern "C" {
const CorvaneInternalApplication CORVANE_SERVICES[] = {{nullptr, nullptr, nullptr, 0, CorvaneInternalApplicationFlagDefault}};
const size_t CORVANE_SERVICES_COUNT = 0;
const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[] = {{nullptr, 0}};
const size_t CORVANE_ON_SYSTEM_START_COUNT = 0;
}

namespace {

SimKernelEnd boot(std::string& console) {
    console.clear();
    chip_rcc_host_reset();
    sim_kernel_reset(nullptr);
    static ConsoleModelConfig config{0, [](void* c, const uint8_t* d, size_t n) {
                                         static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                                     },
                                     nullptr};
    config.sink_context = &console;
    console_model_configure(&config);
    yora_device_main();
    return sim_kernel_end_reason();
}

uint32_t enr(uint32_t rstr) { return chip_rcc_host_register(rstr + CHIP_RCC_ENR_FROM_RSTR); }

TEST_F(SpineTest, InitLogsTheBringUpInOrderBeforeTheBanner) {
    boot(console);
    EXPECT_EQ(chip_rcc_host_core_clock_hz(), 160000000u);
    // GPIOA..J and both DMA controllers clocked; the pin lines' interrupts at 10.
    EXPECT_EQ(enr(CHIP_RCC_AHB2RSTR1) & 0x3FFu, 0x3FFu);
    EXPECT_EQ(enr(CHIP_RCC_AHB1RSTR) & 1u, 1u);
    EXPECT_EQ(enr(CHIP_RCC_AHB3RSTR) & (1u << 9), 1u << 9);
    for(uint32_t line = CHIP_EXTI_FIRST_IRQ; line < CHIP_EXTI_FIRST_IRQ + CHIP_EXTI_LINE_COUNT; ++line) {
        EXPECT_TRUE(chip_nvic_is_enabled(line)) << line;
        EXPECT_EQ(chip_nvic_get_priority(line), 10u) << line;
    }
    // The bus step came before the RTC's (its bus clock survived) and the
    // I2C and SPI buses wait in reset with no clock until a handle is taken.
    EXPECT_TRUE(enr(CHIP_RCC_APB3RSTR) & (1u << 21));
    EXPECT_FALSE(enr(CHIP_RCC_APB1RSTR1) & (1u << 21));
    EXPECT_TRUE(chip_rcc_host_register(CHIP_RCC_APB1RSTR1) & (1u << 21));
    EXPECT_FALSE(enr(CHIP_RCC_APB2RSTR) & (1u << 12));
    EXPECT_TRUE(chip_rcc_host_register(CHIP_RCC_APB2RSTR) & (1u << 12));
    // Both crystals watched; the floating-point exceptions raise nothing.
    EXPECT_TRUE(chip_rcc_host_register(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_CSSON);
    EXPECT_EQ(chip_rcc_read(ChipRccBlockSyscfg, CHIP_SYSCFG_FPUIMR) & CHIP_SYSCFG_FPUIMR_ALL, 0u);
    const std::string plain = spine_plain(console);
    const char* expected[] = {
        "I [YoraHalNvm] Init OK\r\n",
        "I [YoraHalSDMMC] Init OK\r\n",
        "I [YoraHalRandom] Init OK\r\n",
        "I [YoraHalRtc] Init OK\r\n",
        "I [YoraHalInterrupt] Init OK\r\n",
        "I [YoraHalFlash] Init OK\r\n",
        "I [YoraHalSpi] Init OK\r\n",
        "I [YoraHalI2c] Init OK\r\n",
        "I [YoraHalUsb] Init OK\r\n",
        "I [YoraHalSAI] yora_hal_sai_init done\r\n",
        "I [Corvane] \r\n\tFirmware version:",
        "I [Corvane] Boot mode 0\r\n",
    };
    size_t at = 0;
    for(const char* e : expected) {
        const size_t found = plain.find(e, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << e << "\n" << plain;
        at = found + strlen(e);
    }
}

// The first start programs the option bytes and the reload restarts the
// chip before the bring-up goes on; the next start finds nothing to do.
TEST_F(SpineTest, AShippedChipRestartsOnceToClearThePa15PullUp) {
    FlashModelConfig config;
    config.option_register = kFlashModelFactoryOptionRegister;
    config.on_reset = chip_flash_host_restart_device;
    FlashModel* flash = flash_model_alloc(config);
    chip_flash_host_attach(flash);

    EXPECT_EQ(boot(console), SimKernelEndRestarted);
    EXPECT_STREQ(sim_kernel_end_message(), "option bytes reloaded");
    const std::string first = spine_plain(console);
    EXPECT_NE(first.find("I [YoraHalInterrupt] Init OK"), std::string::npos) << first;
    EXPECT_EQ(first.find("[YoraHalFlash] Init OK"), std::string::npos) << first;
    EXPECT_EQ(first.find("[YoraHalSpi] Init OK"), std::string::npos) << first;
    EXPECT_FALSE(flash_model_read_register(flash, CHIP_FLASH_OPTR, 0) & CHIP_FLASH_OPTR_PA15_PUPEN);

    flash_model_clear_log(flash);
    boot(console);
    const std::string second = spine_plain(console);
    EXPECT_NE(second.find("I [YoraHalFlash] Init OK"), std::string::npos) << second;
    EXPECT_NE(second.find("I [Corvane] Boot mode 0"), std::string::npos) << second;
    for(const FlashModelOp& op : flash_model_log(flash)) {
        EXPECT_NE(op.kind, FlashModelOpKind::OptionProgram);
        EXPECT_NE(op.kind, FlashModelOpKind::OptionReload);
    }
    chip_flash_host_attach(nullptr);
    flash_model_free(flash);
}

}  // namespace
