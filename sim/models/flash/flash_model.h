// A model of the microcontroller's embedded flash controller: two banks of
// 8 KiB pages, 16-byte quad-word and 128-byte burst programming, the key
// sequences, the busy / wait-for-data / end-of-operation flags, the error
// flags, a 512-byte OTP area, the option register with its reload (a reset of
// the chip) and the flash-size word. It is strict where the chip is strict:
// an access the chip would refuse sets the chip's error flag, changes nothing
// and is written to the operation log, so a test can say exactly what the
// driver did wrong. A write the chip drops without a flag (OPTSTRT,
// OBL_LAUNCH or the option register while OPTLOCK is set) changes nothing and
// is logged as Ignored. Where the manual leaves the chip's answer open
// (programming while LOCK is set, a unit's words out of address order or
// twice), the model takes the strict one: a sequence error, nothing written.
//
// The model has no clock of its own. Every access carries the device time at
// which it happens (the host back end passes sim_time_now_ns()); an operation
// keeps BSY set until its duration has passed on that clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim_device.h"

struct FlashModel;

// Device time per operation. Defaults are the chip's typical figures.
struct FlashModelTiming {
    SimTimeNs page_erase_ns = 1'500'000;
    SimTimeNs quad_word_program_ns = 118'000;
    SimTimeNs burst_program_ns = 8 * 118'000;  // eight quad-words
    SimTimeNs option_program_ns = 1'500'000;
};

struct FlashModelFaults {
    // BSY reads set from now on and no operation ever completes, as on a
    // controller that hangs; the driver's time-outs must catch it.
    bool busy_stuck = false;
    // The same hang beginning with the n-th erase, program or option
    // operation (counted from 1 since the faults were set; 0: never), so the
    // time-outs inside an operation can be reached.
    uint32_t busy_stuck_from_operation = 0;
    // Chip address of a byte that reads back with its bits inverted once a
    // program of the unit holding it has completed, as a worn or disturbed
    // cell would (0: none). The operation itself reports success; only a
    // read-back can tell.
    uint32_t flip_byte_after_program = 0;
    // Power is cut while the n-th erase, program or option operation (counted
    // from 1 as above; 0: never) is under way. An erase leaves a part of the
    // page's quad-words erased and the rest as they were; a quad-word
    // program leaves a part of the bits it was to clear cleared (in a burst,
    // the quad-words before the torn one written and those after untouched);
    // an option program leaves the old option bytes. Which part is drawn from
    // power_cut_seed, so a sweep repeats exactly. The model then calls
    // on_power_cut and from then on changes nothing and answers no access.
    uint32_t power_cut_at_operation = 0;
    uint64_t power_cut_seed = 0;
};

// The option register as the chip maker ships it (PA15's pull-up on), and as
// a delivered device has it once its first start cleared that bit.
constexpr uint32_t kFlashModelFactoryOptionRegister = 0x1FEFF8AAu;
constexpr uint32_t kFlashModelDeliveredOptionRegister = kFlashModelFactoryOptionRegister & ~(1u << 28);

struct FlashModelConfig {
    // The flash-size word as the chip maker wrote it, in KiB. 0 or 0xFFFF
    // (unprogrammed) leaves the model at 4096 KiB, which the driver also assumes.
    uint16_t flash_size_kib_word = 4096;
    // Option register as loaded at reset: a delivered device's unless a test
    // or a run asks for the factory state.
    uint32_t option_register = kFlashModelDeliveredOptionRegister;
    // Initial OTP contents from its start; the rest of the 512 bytes is erased.
    std::vector<uint8_t> otp;
    FlashModelTiming timing;
    FlashModelFaults faults;
    // Called when an option-byte reload (OBL_LAUNCH) resets the chip, after
    // the model has taken its reset state. May be null.
    void (*on_reset)(void* context) = nullptr;
    void* on_reset_context = nullptr;
    // Called once, right after a power cut of the faults has left its marks;
    // it usually ends the device run and does not return. May be null.
    void (*on_power_cut)(void* context) = nullptr;
    void* on_power_cut_context = nullptr;
};

enum class FlashModelOpKind {
    Unlock,          // NSCR unlocked by the key sequence
    Lock,            // LOCK set by software
    OptionUnlock,    // option bytes unlocked by their key sequence
    KeyError,        // a wrong or out-of-order key: NSCR stays locked until reset
    PageErase,       // bank, page, address of the page
    QuadWordProgram, // address of the 16 bytes
    BurstProgram,    // address of the 128 bytes
    OptionProgram,   // value: the option register written to the option bytes
    OptionReload,    // OBL_LAUNCH: option bytes reloaded, chip reset
    Refused,         // flags: the error flags the access raised; address: where
    Ignored,         // a write the chip drops without a flag; value: the bits or word dropped
};

struct FlashModelOp {
    FlashModelOpKind kind;
    SimTimeNs start_ns;
    SimTimeNs end_ns;  // when BSY clears; equal to start_ns for instant events
    uint32_t address;
    uint32_t bank;     // 1 or 2 for erases
    uint32_t page;     // page within its bank for erases
    uint32_t value;    // error flags for Refused, option value for OptionProgram, dropped bits for Ignored
};

FlashModel* flash_model_alloc(const FlashModelConfig& config);
void flash_model_free(FlashModel* model);
void flash_model_set_faults(FlashModel* model, const FlashModelFaults& faults);

uint32_t flash_model_size_bytes(const FlashModel* model);
uint32_t flash_model_pages_per_bank(const FlashModel* model);

// Register access at device time `now_ns`; offsets as in chip_flash.h.
uint32_t flash_model_read_register(FlashModel* model, uint32_t offset, SimTimeNs now_ns);
void flash_model_write_register(FlashModel* model, uint32_t offset, uint32_t value, SimTimeNs now_ns);

// Device time until the running operation ends: 0 when idle, UINT64_MAX
// while the busy flag is stuck.
SimTimeNs flash_model_busy_remaining_ns(FlashModel* model, SimTimeNs now_ns);

// A store of `size` bytes (1, 2 or 4; only 4 is accepted by the chip) into
// flash or OTP memory. A store while an operation runs stalls the bus until it
// ends; the stall is returned so the caller can spend it on the device clock.
SimTimeNs flash_model_store(FlashModel* model, uint32_t address, uint32_t value, unsigned size, SimTimeNs now_ns);

// The bytes behind a chip address range (main flash, OTP or the size word),
// null when the range is not wholly inside one of them. Tests may write
// through it to preload contents.
uint8_t* flash_model_memory(FlashModel* model, uint32_t address, size_t length);

// Erase, program and option operations started since the faults were last
// set: the count power_cut_at_operation is compared with.
uint32_t flash_model_operations_since_faults(const FlashModel* model);
bool flash_model_has_power(const FlashModel* model);

const std::vector<FlashModelOp>& flash_model_log(const FlashModel* model);
void flash_model_clear_log(FlashModel* model);
