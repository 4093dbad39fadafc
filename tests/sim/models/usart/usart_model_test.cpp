// The USART model's transmit-complete interrupt, register by register as the
// chip defines it: TC rises with the last stop bit of the last byte, TCCF
// clears it and it stays clear until another transmission completes.
#include <gtest/gtest.h>

#include "chip_usart.h"
#include "sim_kernel.h"
#include "usart_model.h"

TEST(UsartModel, TransmitCompleteInterruptFollowsTheLastStopBitAndTcCf) {
    sim_kernel_reset(nullptr);
    UsartModelConfig config;
    config.kernel_clock_hz = 16'000'000;
    UsartModel* m = usart_model_alloc(config);
    usart_model_write(m, CHIP_USART_BRR, 16'000'000 / 115200, 0);
    usart_model_write(m, CHIP_USART_CR1, CHIP_USART_CR1_UE | CHIP_USART_CR1_TE | CHIP_USART_CR1_TCIE, 0);
    const SimTimeNs frame = usart_model_frame_ns(usart_model_device_baud(m));
    auto tc = [&](SimTimeNs at) { return (usart_model_read(m, CHIP_USART_ISR, at) & CHIP_USART_ISR_TC) != 0; };

    // Idle after enable: TC is set, as after the chip's reset; TCCF clears it
    // and nothing sets it again while nothing is sent.
    EXPECT_TRUE(usart_model_irq_active(m, 1000));
    usart_model_write(m, CHIP_USART_ICR, CHIP_USART_ICR_TCCF, 1000);
    EXPECT_FALSE(tc(2000));
    EXPECT_FALSE(usart_model_irq_active(m, 10 * frame));

    // Three bytes from t0: no interrupt while any bit is on the line, one at
    // the last stop bit.
    const SimTimeNs t0 = 10 * frame;
    for(uint8_t b : {0x41, 0x42, 0x43}) usart_model_write(m, CHIP_USART_TDR, b, t0);
    EXPECT_FALSE(usart_model_irq_active(m, t0 + frame));
    EXPECT_FALSE(usart_model_irq_active(m, t0 + 3 * frame - 1));
    EXPECT_EQ(usart_model_tx_next_change_ns(m, t0 + 2 * frame + 1), t0 + 3 * frame);
    EXPECT_TRUE(usart_model_irq_active(m, t0 + 3 * frame));
    EXPECT_TRUE(tc(t0 + 3 * frame));

    // The handler's TCCF ends it; a byte written later raises it again only
    // once that byte has left.
    usart_model_write(m, CHIP_USART_ICR, CHIP_USART_ICR_TCCF, t0 + 3 * frame + 10);
    EXPECT_FALSE(usart_model_irq_active(m, t0 + 5 * frame));
    const SimTimeNs t1 = t0 + 5 * frame;
    usart_model_write(m, CHIP_USART_TDR, 0x44, t1);
    EXPECT_FALSE(usart_model_irq_active(m, t1 + frame / 2));
    EXPECT_TRUE(usart_model_irq_active(m, t1 + frame));

    // Masked, TC still shows in ISR but raises nothing.
    usart_model_write(m, CHIP_USART_CR1, CHIP_USART_CR1_UE | CHIP_USART_CR1_TE, t1 + frame);
    EXPECT_TRUE(tc(t1 + frame));
    EXPECT_FALSE(usart_model_irq_active(m, t1 + frame));
    usart_model_free(m);
}
