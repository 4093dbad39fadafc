#include "flash_model.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "chip_flash.h"

namespace {

constexpr uint32_t kNscrResetValue = CHIP_FLASH_NSCR_LOCK | CHIP_FLASH_NSCR_OPTLOCK;
// Bits of NSCR that software can write; STRT, OPTSTRT and OBL_LAUNCH are
// actions and never read back set.
constexpr uint32_t kNscrWritable = CHIP_FLASH_NSCR_PG | CHIP_FLASH_NSCR_PER | CHIP_FLASH_NSCR_PNB_MASK |
                                   CHIP_FLASH_NSCR_BKER | CHIP_FLASH_NSCR_BWR | CHIP_FLASH_NSCR_EOPIE;
constexpr uint32_t kNssrClearable = CHIP_FLASH_NSSR_EOP | CHIP_FLASH_NSSR_ERRORS | CHIP_FLASH_NSSR_OPTWERR;
constexpr uint32_t kNoPending = UINT32_MAX;

enum class KeyState { AwaitFirst, AwaitSecond, LockedOut };

}  // namespace

struct FlashModel {
    FlashModelConfig config;
    uint32_t size_bytes = 0;
    uint32_t pages_per_bank = 0;
    std::vector<uint8_t> main;
    std::array<uint8_t, CHIP_FLASH_OTP_SIZE> otp{};
    std::array<uint8_t, 2> size_word{};

    uint32_t nscr = kNscrResetValue;
    uint32_t nssr = 0;
    uint32_t optr = 0;          // the register, as software sees it
    uint32_t option_bytes = 0;  // what a reload brings back
    KeyState key = KeyState::AwaitFirst;
    KeyState option_key = KeyState::AwaitFirst;

    bool busy = false;
    SimTimeNs busy_until = 0;
    uint32_t operations_since_faults = 0;
    bool powered = true;

    // Words collected for the quad-word or burst being programmed.
    uint32_t pending_base = kNoPending;
    uint32_t pending_unit = 0;
    uint32_t pending_words = 0;  // bit i: word i of the unit has arrived
    std::array<uint8_t, CHIP_FLASH_BURST_SIZE> pending{};

    std::vector<FlashModelOp> log;
};

namespace {

void log_event(FlashModel* m, FlashModelOpKind kind, SimTimeNs now, uint32_t address = 0, uint32_t value = 0) {
    m->log.push_back({kind, now, now, address, 0, 0, value});
}

void refuse(FlashModel* m, uint32_t flags, uint32_t address, SimTimeNs now) {
    m->nssr |= flags;
    log_event(m, FlashModelOpKind::Refused, now, address, flags);
}

// The chip drops the write without a flag; the log still shows it, so a test
// can say which step a driver left out.
void ignore(FlashModel* m, uint32_t dropped, SimTimeNs now) {
    log_event(m, FlashModelOpKind::Ignored, now, 0, dropped);
}

// Ends an operation whose time has come. EOP is only raised with EOPIE set.
void settle(FlashModel* m, SimTimeNs now) {
    if (m->busy && !m->config.faults.busy_stuck && now >= m->busy_until) {
        m->busy = false;
        if (m->nscr & CHIP_FLASH_NSCR_EOPIE) m->nssr |= CHIP_FLASH_NSSR_EOP;
    }
}

bool busy_now(const FlashModel* m) { return m->busy || m->config.faults.busy_stuck; }

void start_operation(FlashModel* m, FlashModelOp op, SimTimeNs duration) {
    FlashModelFaults& faults = m->config.faults;
    if (++m->operations_since_faults == faults.busy_stuck_from_operation) faults.busy_stuck = true;
    m->busy = true;
    m->busy_until = op.start_ns + duration;
    op.end_ns = m->busy_until;
    m->log.push_back(op);
}

// The operation about to start is the one the faults cut.
bool cut_now(const FlashModel* m) {
    const uint32_t at = m->config.faults.power_cut_at_operation;
    return m->powered && at != 0 && m->operations_since_faults + 1 == at;
}

// Draws for one cut: the same seed and operation give the same marks.
struct CutDraw {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

CutDraw cut_draw(const FlashModel* m) {
    return {m->config.faults.power_cut_seed * 0x2545F4914F6CDD1Dull + m->operations_since_faults};
}

// The operation is logged as begun but never ends; nothing answers after it.
void cut_power(FlashModel* m, FlashModelOp op) {
    ++m->operations_since_faults;
    m->busy = false;
    m->powered = false;
    m->log.push_back(op);
    if (m->config.on_power_cut) m->config.on_power_cut(m->config.on_power_cut_context);
}

// A quad-word programmed part-way: some of the bits the data clears are cleared.
void tear_quad_word(uint8_t* target, const uint8_t* data, CutDraw& draw) {
    for (uint32_t i = 0; i < CHIP_FLASH_QUAD_WORD_SIZE; i += 8) {
        const uint64_t chance = draw.next();
        for (uint32_t b = 0; b < 8; ++b) {
            const uint8_t clears = uint8_t(target[i + b] & ~data[i + b]);
            target[i + b] &= uint8_t(~(clears & uint8_t(chance >> (8 * b))));
        }
    }
}

void drop_pending(FlashModel* m) {
    m->pending_base = kNoPending;
    m->pending_words = 0;
}

void reset_chip(FlashModel* m, SimTimeNs now) {
    drop_pending(m);
    m->nscr = kNscrResetValue;
    m->nssr = 0;
    m->optr = m->option_bytes;
    m->key = KeyState::AwaitFirst;
    m->option_key = KeyState::AwaitFirst;
    m->busy = false;
    log_event(m, FlashModelOpKind::OptionReload, now, 0, m->optr);
    if (m->config.on_reset) m->config.on_reset(m->config.on_reset_context);
}

uint8_t* main_or_otp(FlashModel* m, uint32_t address, size_t length) {
    const uint64_t end = uint64_t(address) + length;
    if (address >= CHIP_FLASH_BASE && end <= uint64_t(CHIP_FLASH_BASE) + m->size_bytes)
        return m->main.data() + (address - CHIP_FLASH_BASE);
    if (address >= CHIP_FLASH_OTP_BASE && end <= uint64_t(CHIP_FLASH_OTP_BASE) + CHIP_FLASH_OTP_SIZE)
        return m->otp.data() + (address - CHIP_FLASH_OTP_BASE);
    return nullptr;
}

void write_keys(FlashModel* m, KeyState& state, bool may_unlock, uint32_t key1, uint32_t key2, uint32_t value,
                SimTimeNs now, uint32_t lock_bit, FlashModelOpKind unlocked) {
    if (state == KeyState::AwaitFirst && may_unlock && value == key1) {
        state = KeyState::AwaitSecond;
    } else if (state == KeyState::AwaitSecond && value == key2) {
        state = KeyState::AwaitFirst;
        m->nscr &= ~lock_bit;
        log_event(m, unlocked, now);
    } else {
        // A wrong key locks NSCR until the next reset; on the chip the access
        // is also a bus error.
        m->key = KeyState::LockedOut;
        m->option_key = KeyState::LockedOut;
        m->nscr |= CHIP_FLASH_NSCR_LOCK | CHIP_FLASH_NSCR_OPTLOCK;
        log_event(m, FlashModelOpKind::KeyError, now, 0, value);
    }
}

void start_erase(FlashModel* m, uint32_t nscr, SimTimeNs now) {
    if (nscr & CHIP_FLASH_NSCR_PG || m->nssr & CHIP_FLASH_NSSR_ERRORS) {
        refuse(m, CHIP_FLASH_NSSR_PGSERR, 0, now);
        return;
    }
    const uint32_t page = (nscr & CHIP_FLASH_NSCR_PNB_MASK) >> CHIP_FLASH_NSCR_PNB_SHIFT;
    const uint32_t bank = (nscr & CHIP_FLASH_NSCR_BKER) ? 2 : 1;
    if (page >= m->pages_per_bank) {
        // PNB names a page this part does not have.
        refuse(m, CHIP_FLASH_NSSR_PGSERR, 0, now);
        return;
    }
    const uint32_t index = (bank - 1) * m->pages_per_bank + page;
    const uint32_t address = CHIP_FLASH_BASE + index * CHIP_FLASH_PAGE_SIZE;
    uint8_t* bytes = m->main.data() + index * CHIP_FLASH_PAGE_SIZE;
    const FlashModelOp op{FlashModelOpKind::PageErase, now, now, address, bank, page, 0};
    if (cut_now(m)) {
        CutDraw draw = cut_draw(m);
        for (uint32_t q = 0; q < CHIP_FLASH_PAGE_SIZE; q += CHIP_FLASH_QUAD_WORD_SIZE) {
            if (draw.next() & 1) std::memset(bytes + q, 0xFF, CHIP_FLASH_QUAD_WORD_SIZE);
        }
        cut_power(m, op);
        return;
    }
    std::memset(bytes, 0xFF, CHIP_FLASH_PAGE_SIZE);
    start_operation(m, op, m->config.timing.page_erase_ns);
}

void start_option_program(FlashModel* m, SimTimeNs now) {
    if (m->nssr & CHIP_FLASH_NSSR_ERRORS) {
        refuse(m, CHIP_FLASH_NSSR_PGSERR, 0, now);
        return;
    }
    if (cut_now(m)) {
        cut_power(m, {FlashModelOpKind::OptionProgram, now, now, 0, 0, 0, m->optr});
        return;
    }
    m->option_bytes = m->optr;
    start_operation(m, {FlashModelOpKind::OptionProgram, now, now, 0, 0, 0, m->optr},
                    m->config.timing.option_program_ns);
}

void write_nscr(FlashModel* m, uint32_t value, SimTimeNs now) {
    if (m->nscr & CHIP_FLASH_NSCR_LOCK) return;
    const uint32_t before = m->nscr;
    m->nscr = (m->nscr & ~kNscrWritable) | (value & kNscrWritable);
    if (value & CHIP_FLASH_NSCR_OPTLOCK) m->nscr |= CHIP_FLASH_NSCR_OPTLOCK;

    // Leaving programming mode with a quad-word half written abandons it.
    if ((before & CHIP_FLASH_NSCR_PG) && !(m->nscr & CHIP_FLASH_NSCR_PG) && m->pending_base != kNoPending) {
        const uint32_t base = m->pending_base;
        drop_pending(m);
        refuse(m, CHIP_FLASH_NSSR_PGSERR, base, now);
    }
    if (value & CHIP_FLASH_NSCR_STRT) {
        if (busy_now(m))
            refuse(m, CHIP_FLASH_NSSR_PGSERR, 0, now);
        else if (m->nscr & CHIP_FLASH_NSCR_PER)
            start_erase(m, m->nscr, now);
        else
            refuse(m, CHIP_FLASH_NSSR_PGSERR, 0, now);
    }
    // OPTSTRT and OBL_LAUNCH cannot be written while OPTLOCK is set: the chip
    // drops them without a flag. OPTLOCK set by this same write already counts
    // (the chip's order within one write is not documented; the strict reading).
    const bool options_locked = m->nscr & CHIP_FLASH_NSCR_OPTLOCK;
    if (value & CHIP_FLASH_NSCR_OPTSTRT) {
        if (options_locked)
            ignore(m, CHIP_FLASH_NSCR_OPTSTRT, now);
        else if (busy_now(m))
            refuse(m, CHIP_FLASH_NSSR_PGSERR, 0, now);
        else
            start_option_program(m, now);
    }
    if (value & CHIP_FLASH_NSCR_OBL_LAUNCH) {
        if (options_locked) {
            ignore(m, CHIP_FLASH_NSCR_OBL_LAUNCH, now);
        } else {
            reset_chip(m, now);
            return;
        }
    }
    if (value & CHIP_FLASH_NSCR_LOCK) {
        // PG keeps its value under LOCK, but whether a locked controller still
        // programs is not documented: the model takes the strict reading and
        // programs nothing while locked, abandoning a unit already begun.
        if (m->pending_base != kNoPending) {
            const uint32_t base = m->pending_base;
            drop_pending(m);
            refuse(m, CHIP_FLASH_NSSR_PGSERR, base, now);
        }
        m->nscr |= CHIP_FLASH_NSCR_LOCK | CHIP_FLASH_NSCR_OPTLOCK;
        m->key = KeyState::AwaitFirst;
        m->option_key = KeyState::AwaitFirst;
        log_event(m, FlashModelOpKind::Lock, now);
    }
}

bool erased(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; });
}

bool all_zero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// The unit is complete: every quad-word of the target must be erased, since
// the chip stores ECC per quad-word and cannot add bits to it. All zeros is
// the one value the ECC lets the chip write over programmed data.
void program_unit(FlashModel* m, SimTimeNs now) {
    const uint32_t base = m->pending_base;
    const uint32_t unit = m->pending_unit;
    drop_pending(m);
    uint8_t* target = main_or_otp(m, base, unit);
    for (uint32_t q = 0; q < unit; q += CHIP_FLASH_QUAD_WORD_SIZE) {
        const uint8_t* data = m->pending.data() + q;
        if (!erased(target + q, CHIP_FLASH_QUAD_WORD_SIZE) && !all_zero(data, CHIP_FLASH_QUAD_WORD_SIZE)) {
            refuse(m, CHIP_FLASH_NSSR_PROGERR, base + q, now);
            return;
        }
    }
    const bool burst = unit == CHIP_FLASH_BURST_SIZE;
    const FlashModelOp op{burst ? FlashModelOpKind::BurstProgram : FlashModelOpKind::QuadWordProgram, now, now, base,
                          0, 0, 0};
    if (cut_now(m)) {
        CutDraw draw = cut_draw(m);
        const uint32_t torn = uint32_t(draw.next() % (unit / CHIP_FLASH_QUAD_WORD_SIZE)) * CHIP_FLASH_QUAD_WORD_SIZE;
        std::memcpy(target, m->pending.data(), torn);
        tear_quad_word(target + torn, m->pending.data() + torn, draw);
        cut_power(m, op);
        return;
    }
    std::memcpy(target, m->pending.data(), unit);
    const uint32_t flip = m->config.faults.flip_byte_after_program;
    if (flip >= base && flip < base + unit) target[flip - base] ^= 0xFF;
    start_operation(m, op, burst ? m->config.timing.burst_program_ns : m->config.timing.quad_word_program_ns);
}

}  // namespace

FlashModel* flash_model_alloc(const FlashModelConfig& config) {
    auto* m = new FlashModel;
    m->config = config;
    const uint16_t word = config.flash_size_kib_word;
    const uint32_t kib = (word == 0 || word == 0xFFFF) ? 4096 : word;
    m->size_bytes = kib * 1024;
    m->pages_per_bank = kib / 16;
    m->main.assign(m->size_bytes, 0xFF);
    m->otp.fill(0xFF);
    std::copy_n(config.otp.begin(), std::min(config.otp.size(), m->otp.size()), m->otp.begin());
    m->size_word = {uint8_t(word & 0xFF), uint8_t(word >> 8)};
    m->optr = m->option_bytes = config.option_register;
    return m;
}

void flash_model_free(FlashModel* model) { delete model; }

void flash_model_set_faults(FlashModel* model, const FlashModelFaults& faults) {
    model->config.faults = faults;
    model->operations_since_faults = 0;
}

uint32_t flash_model_size_bytes(const FlashModel* model) { return model->size_bytes; }
uint32_t flash_model_pages_per_bank(const FlashModel* model) { return model->pages_per_bank; }

uint32_t flash_model_operations_since_faults(const FlashModel* model) { return model->operations_since_faults; }
bool flash_model_has_power(const FlashModel* model) { return model->powered; }

uint32_t flash_model_read_register(FlashModel* m, uint32_t offset, SimTimeNs now) {
    if (!m->powered) return 0;
    settle(m, now);
    switch (offset) {
        case CHIP_FLASH_NSSR: {
            uint32_t sr = m->nssr;
            if (busy_now(m)) sr |= CHIP_FLASH_NSSR_BSY;
            if (m->pending_base != kNoPending) sr |= CHIP_FLASH_NSSR_WDW;
            return sr;
        }
        case CHIP_FLASH_NSCR: return m->nscr;
        case CHIP_FLASH_OPTR: return m->optr;
        default: return 0;  // key registers read as zero
    }
}

void flash_model_write_register(FlashModel* m, uint32_t offset, uint32_t value, SimTimeNs now) {
    if (!m->powered) return;
    settle(m, now);
    switch (offset) {
        case CHIP_FLASH_NSKEYR:
            write_keys(m, m->key, (m->nscr & CHIP_FLASH_NSCR_LOCK) != 0, CHIP_FLASH_KEY1, CHIP_FLASH_KEY2, value, now,
                       CHIP_FLASH_NSCR_LOCK, FlashModelOpKind::Unlock);
            break;
        case CHIP_FLASH_OPTKEYR:
            write_keys(m, m->option_key,
                       !(m->nscr & CHIP_FLASH_NSCR_LOCK) && (m->nscr & CHIP_FLASH_NSCR_OPTLOCK),
                       CHIP_FLASH_OPTKEY1, CHIP_FLASH_OPTKEY2, value, now, CHIP_FLASH_NSCR_OPTLOCK,
                       FlashModelOpKind::OptionUnlock);
            break;
        case CHIP_FLASH_NSSR: m->nssr &= ~(value & kNssrClearable); break;
        case CHIP_FLASH_NSCR: write_nscr(m, value, now); break;
        case CHIP_FLASH_OPTR:
            if (m->nscr & CHIP_FLASH_NSCR_OPTLOCK) ignore(m, value, now);
            else m->optr = value;
            break;
        default: break;
    }
}

SimTimeNs flash_model_busy_remaining_ns(FlashModel* m, SimTimeNs now) {
    if (!m->powered) return 0;
    settle(m, now);
    if(m->config.faults.busy_stuck) return UINT64_MAX;
    return m->busy ? m->busy_until - now : 0;
}

SimTimeNs flash_model_store(FlashModel* m, uint32_t address, uint32_t value, unsigned size, SimTimeNs now) {
    if (!m->powered) return 0;
    settle(m, now);
    SimTimeNs stall = 0;
    if (m->busy && !m->config.faults.busy_stuck) {
        stall = m->busy_until - now;
        now = m->busy_until;
        settle(m, now);
    }
    if (busy_now(m)) {
        refuse(m, CHIP_FLASH_NSSR_PGSERR, address, now);
        return stall;
    }
    if (!main_or_otp(m, address, 4)) {
        refuse(m, CHIP_FLASH_NSSR_PGAERR, address, now);
        return stall;
    }
    if (!(m->nscr & CHIP_FLASH_NSCR_PG) || (m->nscr & (CHIP_FLASH_NSCR_PER | CHIP_FLASH_NSCR_LOCK))) {
        refuse(m, CHIP_FLASH_NSSR_PGSERR, address, now);
        return stall;
    }
    if (size != 4) {
        drop_pending(m);
        refuse(m, CHIP_FLASH_NSSR_SIZERR, address, now);
        return stall;
    }
    if (address % 4) {
        drop_pending(m);
        refuse(m, CHIP_FLASH_NSSR_PGAERR, address, now);
        return stall;
    }
    const bool burst = (m->nscr & CHIP_FLASH_NSCR_BWR) && address < CHIP_FLASH_OTP_BASE;
    const uint32_t unit = burst ? CHIP_FLASH_BURST_SIZE : CHIP_FLASH_QUAD_WORD_SIZE;
    const uint32_t base = address & ~(unit - 1);
    if (m->pending_base == kNoPending) {
        // A new unit only starts once the previous errors were cleared.
        if (m->nssr & CHIP_FLASH_NSSR_ERRORS) {
            refuse(m, CHIP_FLASH_NSSR_PGSERR, address, now);
            return stall;
        }
        m->pending_base = base;
        m->pending_unit = unit;
        m->pending_words = 0;
        std::memset(m->pending.data(), 0xFF, m->pending.size());
    } else if (m->pending_base != base || m->pending_unit != unit) {
        drop_pending(m);
        refuse(m, CHIP_FLASH_NSSR_PGAERR, address, now);
        return stall;
    }
    // The bus writes a unit's words in address order, each once. The manual
    // does not say what the buffer makes of another order; the model takes
    // the strict reading and treats it as a sequence error.
    const uint32_t word = (address - base) / 4;
    if (m->pending_words != (1u << word) - 1) {
        drop_pending(m);
        refuse(m, CHIP_FLASH_NSSR_PGSERR, address, now);
        return stall;
    }
    std::memcpy(m->pending.data() + word * 4, &value, 4);
    m->pending_words |= 1u << word;
    const uint32_t all = unit == 128 ? 0xFFFFFFFFu : 0xFu;
    if (m->pending_words == all) program_unit(m, now);
    return stall;
}

uint8_t* flash_model_memory(FlashModel* m, uint32_t address, size_t length) {
    if (uint8_t* p = main_or_otp(m, address, length)) return p;
    if (address >= CHIP_FLASH_SIZE_WORD_ADDRESS && uint64_t(address) + length <= CHIP_FLASH_SIZE_WORD_ADDRESS + 2)
        return m->size_word.data() + (address - CHIP_FLASH_SIZE_WORD_ADDRESS);
    return nullptr;
}

const std::vector<FlashModelOp>& flash_model_log(const FlashModel* model) { return model->log; }
void flash_model_clear_log(FlashModel* model) { model->log.clear(); }
