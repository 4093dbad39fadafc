// GPDMA1 channel registers as the front display's back ends use them. The
// channels are their callers', handed out by the board's allocator, and
// their interrupt lines go through the board's slots.
#pragma once
#include <stdint.h>

namespace chip_gpdma {

constexpr uint32_t kBase = 0x40020000u;

// Channel registers, from the channel's base (0x50 + 0x80 x channel).
constexpr uint32_t kLbar = 0x00u, kFcr = 0x0Cu, kSr = 0x10u, kCr = 0x14u, kTr1 = 0x40u, kTr2 = 0x44u,
                   kBr1 = 0x48u, kSar = 0x4Cu, kDar = 0x50u, kLlr = 0x7Cu;
constexpr uint32_t kCrEn = 1u << 0, kCrReset = 1u << 1, kCrTcie = 1u << 8, kCrPrioHigh = 3u << 22;
constexpr uint32_t kFlagTc = 1u << 8;  // in SR, and its clear bit in FCR
constexpr uint32_t kTr1Sinc = 1u << 3;
constexpr uint32_t kTr1SourceBurst64 = 63u << 4, kTr1DestinationBurst64 = 63u << 20;
constexpr uint32_t kTr2Dreq = 1u << 10;  // the request comes from the destination (transmit)

inline volatile uint32_t* channel(uint32_t ch, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(kBase + 0x50u + 0x80u * ch + offset);
}

inline void channel_reset(uint32_t ch) {
    *channel(ch, kCr) = kCrReset;
    while(*channel(ch, kCr) & kCrEn) {
    }
}

}  // namespace chip_gpdma
