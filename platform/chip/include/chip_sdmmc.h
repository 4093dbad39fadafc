// The SDMMC1 peripheral's low-level calls, as the SD/MMC host drives them:
// host set-up, card power, one function per command (each sends the command,
// waits for its response within the peripheral's limit and checks it), the
// data path set-up, the receive FIFO, status flags, interrupt mask, the
// internal DMA and the interrupt entry.
//
// Every command function returns 0 on success or the error bits below (one
// or several). On the target these work on the peripheral's registers; on the
// host (platform/chip/host) the peripheral talks to the card model command by
// command, and data moves by its DMA on device time.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDMMC_ERROR_NONE 0x00000000u
#define SDMMC_ERROR_CMD_CRC_FAIL 0x00000001u
#define SDMMC_ERROR_DATA_CRC_FAIL 0x00000002u
#define SDMMC_ERROR_CMD_RSP_TIMEOUT 0x00000004u
#define SDMMC_ERROR_DATA_TIMEOUT 0x00000008u
#define SDMMC_ERROR_TX_UNDERRUN 0x00000010u
#define SDMMC_ERROR_RX_OVERRUN 0x00000020u
#define SDMMC_ERROR_ADDR_MISALIGNED 0x00000040u
#define SDMMC_ERROR_BLOCK_LEN_ERR 0x00000080u
#define SDMMC_ERROR_ERASE_SEQ_ERR 0x00000100u
#define SDMMC_ERROR_BAD_ERASE_PARAM 0x00000200u
#define SDMMC_ERROR_WRITE_PROT_VIOLATION 0x00000400u
#define SDMMC_ERROR_LOCK_UNLOCK_FAILED 0x00000800u
#define SDMMC_ERROR_COM_CRC_FAILED 0x00001000u
#define SDMMC_ERROR_ILLEGAL_CMD 0x00002000u
#define SDMMC_ERROR_CARD_ECC_FAILED 0x00004000u
#define SDMMC_ERROR_CC_ERR 0x00008000u
#define SDMMC_ERROR_GENERAL_UNKNOWN_ERR 0x00010000u
#define SDMMC_ERROR_STREAM_READ_UNDERRUN 0x00020000u
#define SDMMC_ERROR_STREAM_WRITE_OVERRUN 0x00040000u
#define SDMMC_ERROR_CID_CSD_OVERWRITE 0x00080000u
#define SDMMC_ERROR_WP_ERASE_SKIP 0x00100000u
#define SDMMC_ERROR_CARD_ECC_DISABLED 0x00200000u
#define SDMMC_ERROR_ERASE_RESET 0x00400000u
#define SDMMC_ERROR_AKE_SEQ_ERR 0x00800000u
#define SDMMC_ERROR_INVALID_VOLTRANGE 0x01000000u
#define SDMMC_ERROR_ADDR_OUT_OF_RANGE 0x02000000u
#define SDMMC_ERROR_REQUEST_NOT_APPLICABLE 0x04000000u
#define SDMMC_ERROR_INVALID_PARAMETER 0x08000000u
#define SDMMC_ERROR_UNSUPPORTED_FEATURE 0x10000000u
#define SDMMC_ERROR_BUSY 0x20000000u
#define SDMMC_ERROR_DMA 0x40000000u
#define SDMMC_ERROR_TIMEOUT 0x80000000u

// Status flags (STA) and their interrupt-mask bits (MASK) and clear bits (ICR).
#define SDMMC_FLAG_CCRCFAIL (1u << 0)
#define SDMMC_FLAG_DCRCFAIL (1u << 1)
#define SDMMC_FLAG_CTIMEOUT (1u << 2)
#define SDMMC_FLAG_DTIMEOUT (1u << 3)
#define SDMMC_FLAG_TXUNDERR (1u << 4)
#define SDMMC_FLAG_RXOVERR (1u << 5)
#define SDMMC_FLAG_CMDREND (1u << 6)
#define SDMMC_FLAG_CMDSENT (1u << 7)
#define SDMMC_FLAG_DATAEND (1u << 8)
#define SDMMC_FLAG_DABORT (1u << 11)
#define SDMMC_FLAG_DPSMACT (1u << 12)
#define SDMMC_FLAG_RXFIFOHF (1u << 15)
#define SDMMC_FLAG_RXFIFOE (1u << 19)
#define SDMMC_FLAG_BUSYD0END (1u << 21)
#define SDMMC_FLAG_IDMATE (1u << 27)
#define SDMMC_STATIC_FLAGS 0x1FE00FFFu
#define SDMMC_STATIC_DATA_FLAGS (SDMMC_FLAG_DCRCFAIL | SDMMC_FLAG_DTIMEOUT | SDMMC_FLAG_TXUNDERR | \
                                 SDMMC_FLAG_RXOVERR | SDMMC_FLAG_DATAEND | SDMMC_FLAG_DABORT | SDMMC_FLAG_IDMATE)

#define SDMMC_POWER_ON 3u

// The error bit for the first error the card reports in an R1 card status
// (both back ends check responses with it).
static inline uint32_t SDMMC_CardStatusError(uint32_t status) {
    static const uint32_t map[][2] = {
        {1u << 31, SDMMC_ERROR_ADDR_OUT_OF_RANGE}, {1u << 30, SDMMC_ERROR_ADDR_MISALIGNED},
        {1u << 29, SDMMC_ERROR_BLOCK_LEN_ERR}, {1u << 28, SDMMC_ERROR_ERASE_SEQ_ERR},
        {1u << 27, SDMMC_ERROR_BAD_ERASE_PARAM}, {1u << 26, SDMMC_ERROR_WRITE_PROT_VIOLATION},
        {1u << 24, SDMMC_ERROR_LOCK_UNLOCK_FAILED}, {1u << 23, SDMMC_ERROR_COM_CRC_FAILED},
        {1u << 22, SDMMC_ERROR_ILLEGAL_CMD}, {1u << 21, SDMMC_ERROR_CARD_ECC_FAILED},
        {1u << 20, SDMMC_ERROR_CC_ERR}, {1u << 19, SDMMC_ERROR_GENERAL_UNKNOWN_ERR},
        {1u << 18, SDMMC_ERROR_STREAM_READ_UNDERRUN}, {1u << 17, SDMMC_ERROR_STREAM_WRITE_OVERRUN},
        {1u << 16, SDMMC_ERROR_CID_CSD_OVERWRITE}, {1u << 15, SDMMC_ERROR_WP_ERASE_SKIP},
        {1u << 14, SDMMC_ERROR_CARD_ECC_DISABLED}, {1u << 13, SDMMC_ERROR_ERASE_RESET},
        {1u << 3, SDMMC_ERROR_AKE_SEQ_ERR},
    };
    for(unsigned i = 0; i < sizeof map / sizeof map[0]; i++) {
        if(status & map[i][0]) return map[i][1];
    }
    return SDMMC_ERROR_NONE;
}

typedef struct {
    uint32_t clock_divider;  // card clock = kernel clock / (2 x divider); 0 passes the kernel clock through
    uint8_t bus_width;       // 1, 4 or 8
    bool power_save;         // clock stopped while the bus is idle
    bool hardware_flow_control;
    bool falling_edge;
} SDMMC_Init_t;

typedef struct {
    uint32_t timeout_cycles;  // card clock cycles
    uint32_t length_bytes;
    uint32_t block_size;      // 512, 64 or 8
    bool to_card;
} SDMMC_Data_t;

// Host set-up; also sets the kernel clock in Hz the divider divides.
uint32_t SDMMC_Init(uint32_t kernel_clock_hz, const SDMMC_Init_t* init);
void SDMMC_SetBusSpeed(bool high_speed);
void SDMMC_SetDdr(bool ddr);
uint32_t SDMMC_GetClockDivider(void);
uint32_t SDMMC_PowerState_ON(void);
uint32_t SDMMC_GetPowerState(void);
uint32_t SDMMC_ConfigData(const SDMMC_Data_t* data);
// Response words: 1 is the first (R1/R3/R6/R7, or bits 127..96 of R2) up to 4.
uint32_t SDMMC_GetResponse(uint32_t word);
uint32_t SDMMC_ReadFIFO(void);

uint32_t SDMMC_CmdGoIdleState(void);
uint32_t SDMMC_CmdOperCond(void);                        // CMD8 SEND_IF_COND; CMD_RSP_TIMEOUT from a v1 card
uint32_t SDMMC_CmdAppCommand(uint32_t argument);          // CMD55
uint32_t SDMMC_CmdAppOperCommand(uint32_t argument);      // ACMD41; R3 (no CRC)
uint32_t SDMMC_CmdOpCondition(uint32_t argument);         // CMD1; R3
uint32_t SDMMC_CmdSendCID(void);                          // CMD2; R2
uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca);               // CMD3 of an SD card; R6
uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca);             // CMD3 of an eMMC device; R1
uint32_t SDMMC_CmdSendCSD(uint32_t argument);             // CMD9; R2
uint32_t SDMMC_CmdSelDesel(uint32_t address);             // CMD7; R1b
uint32_t SDMMC_CmdSendStatus(uint32_t argument);          // CMD13; R1
uint32_t SDMMC_CmdBlockLength(uint32_t block_size);       // CMD16
uint32_t SDMMC_CmdStatusRegister(void);                   // ACMD13
uint32_t SDMMC_CmdSendSCR(void);                          // ACMD51
uint32_t SDMMC_CmdBusWidth(uint32_t width);               // ACMD6
uint32_t SDMMC_CmdSwitch(uint32_t argument);              // CMD6 of an eMMC device; R1b
uint32_t SDMMC_CmdSendEXTCSD(uint32_t argument);          // CMD8 of an eMMC device
uint32_t SDMMC_CmdReadSingleBlock(uint32_t address);      // CMD17
uint32_t SDMMC_CmdReadMultiBlock(uint32_t address);       // CMD18
uint32_t SDMMC_CmdWriteSingleBlock(uint32_t address);     // CMD24
uint32_t SDMMC_CmdWriteMultiBlock(uint32_t address);      // CMD25
uint32_t SDMMC_CmdStopTransfer(void);                     // CMD12; R1b

uint32_t SDMMC_GetFlags(void);
void SDMMC_ClearFlags(uint32_t flags);
uint32_t SDMMC_GetInterruptMask(void);
void SDMMC_SetInterruptMask(uint32_t mask);
// The command that follows starts a data transfer (CMDTRANS).
void SDMMC_SetDataCommand(bool data_command);
// Zeroes the data length, the data control and the DMA control.
void SDMMC_ClearDataPath(void);
void SDMMC_ResetFifo(void);
// Single-buffer internal DMA at `buffer` (4-byte aligned), on or off.
void SDMMC_SetDma(void* buffer, bool enable);

#ifdef __cplusplus
}
#endif
