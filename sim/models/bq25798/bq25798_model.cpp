/*
 * Simulates a BQ25798 charger as an I2C target, together with the battery behind it. Nothing
 * ticks: a transfer or a query calls update(), which moves the battery from the last update to now
 * and then rebuilds the status registers. A change in status latches flag bits, and the unmasked
 * ones pulse the interrupt pin. The register array is the shared state: the device's writes set
 * the limits that settle() turns into a charge state and a current. The watchdog, the pulse's end,
 * faults and power requests run as simulation events.
 */
#include "bq25798_model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr SimTimeNs kSecondNs = 1'000'000'000;
constexpr SimTimeNs kIntPulseNs = 256'000;
constexpr SimTimeNs kStepNs = kSecondNs;  // integration step of the battery

// Registers.
constexpr uint8_t kRegVreg = 0x01, kRegIchg = 0x03, kRegIindpm = 0x06, kRegTermination = 0x09,
                  kRegControl0 = 0x0F, kRegControl1 = 0x10, kRegControl2 = 0x11, kRegStatus0 = 0x1B,
                  kRegFault0 = 0x20, kRegFlag0 = 0x22, kRegFaultFlag0 = 0x26, kRegMask0 = 0x28,
                  kRegFaultMask0 = 0x2C, kRegAdcControl = 0x2E, kRegIbusAdc = 0x31, kRegPartInfo = 0x48;
constexpr size_t kRegisterCount = 0x49;

// These bits belong to different registers: the reset to kRegTermination, charge enable to
// kRegControl0, the watchdog reset to kRegControl1 and ADC enable to kRegAdcControl.
constexpr uint8_t kRegRst = 1u << 6;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kAdcEn = 1u << 7;

// Charge states (CHG_STAT).
constexpr uint8_t kNotCharging = 0, kPreCharge = 2, kFastCharge = 3, kTaper = 4, kTermination = 7;

// Flag bits, as one 32-bit value over 0x22..0x25.
constexpr uint32_t kFlagVbusPresent = 1u << 0, kFlagPowerGood = 1u << 3, kFlagWatchdog = 1u << 5,
                   kFlagVbatPresent = 1u << 9, kFlagChargeStatus = 1u << 15, kFlagAdcDone = 1u << 21;

// Defaults after power-on and after REG_RST.
constexpr std::array<std::pair<uint8_t, uint8_t>, 20> kDefaults = {{
    {0x00, 0x16}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64}, {0x05, 0x24}, {0x06, 0x01},
    {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0B, 0x00}, {0x0C, 0xDC}, {0x0D, 0x4B},
    {0x0F, 0xA2}, {0x10, 0x85}, {0x14, 0x16}, {0x17, 0x7A}, {0x18, 0x54}, {0x2E, 0x30},
}};

// Open-circuit voltage at 0, 5, ... 100 % (the resting curve of the built-in calibration).
constexpr std::array<double, 21> kOcv = {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
                                         3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173};

// Indexed by the low three bits of kRegControl1; 0 turns the watchdog off. The default 0x85
// selects entry 5, 40 s.
constexpr std::array<double, 8> kWatchdogSeconds = {0, 0.5, 1, 2, 20, 40, 80, 160};

// Covers the status, fault, flag and fault flag registers, 0x1B to 0x27, which lie in one block
// below the masks.
bool is_status_register(uint8_t reg) { return reg >= kRegStatus0 && reg < kRegMask0; }
bool is_adc_register(uint8_t reg) { return reg >= kRegIbusAdc && reg < kRegPartInfo; }

}  // namespace

// Interpolates between the 5 % points: 0.52 gives x = 10.4, so 3755 + 46 * 0.4 = 3773.4 mV. The
// index stops at 19 so that a full battery still has an upper neighbour and yields 4173.
double bq25798_model_ocv_mv(double charge) {
    const double x = std::clamp(charge, 0.0, 1.0) * 20.0;
    const size_t i = std::min<size_t>(static_cast<size_t>(x), 19);
    return kOcv[i] + (kOcv[i + 1] - kOcv[i]) * (x - i);
}

class Bq25798Model final : public I2cTarget {
public:
    explicit Bq25798Model(const Bq25798ModelConfig& config) : config_(config) {
        // The registers come first, as restart_watchdog() takes its period from them. Starting
        // `last_update_` at now keeps a model created late from integrating time before it
        // existed.
        reset_registers();
        last_update_ = sim_time_now_ns();
        restart_watchdog();
        schedule_fault();
        if(config_.drive_int) config_.drive_int(true);
    }

    ~Bq25798Model() override {
        // Pending events carry a pointer to this object, so none may outlive it.
        for(SimEventId id : {watchdog_event_, pulse_event_, fault_event_, power_event_}) {
            if(id) sim_event_cancel(id);
        }
    }

    // I2C
    bool i2c_start(bool read) override {
        // Counted before the fault checks, so refused transfers count as well. The first transfer
        // is number 1, which leaves 0 in the fault settings to mean "no such fault".
        ++transfers_;
        if(config_.faults.absent) return false;
        if(config_.faults.stuck_from_transfer && transfers_ >= config_.faults.stuck_from_transfer) stuck_ = true;
        if(config_.faults.nack_transfer == transfers_) return false;
        update();
        reading_ = read;
        // The first byte of a write sets the register pointer. A read keeps the pointer the last
        // transfer left, which is how the device selects what to read.
        expect_pointer_ = !read;
        return true;
    }

    bool i2c_write(uint8_t byte) override {
        if(stuck_) return false;
        if(expect_pointer_) {
            pointer_ = byte;
            expect_pointer_ = false;
            return true;
        }
        // Past the last register a write is acknowledged and dropped, and a read gives 0; the
        // pointer advances in both cases.
        if(pointer_ < kRegisterCount) write_register(pointer_, byte);
        ++pointer_;
        return true;
    }

    uint8_t i2c_read() override {
        if(stuck_) return 0xFF;
        uint8_t value = 0;
        if(pointer_ < kRegisterCount) value = read_register(pointer_);
        ++pointer_;
        return value;
    }

    void i2c_stop() override {}
    bool i2c_holds_bus() const override { return stuck_; }

    // Host side
    void set_vbus(uint32_t mv, uint32_t limit_ma) {
        // Catches up first, so that the time already passed is charged at the old input and not at
        // the new one.
        update();
        vbus_mv_ = mv;
        source_limit_ma_ = limit_ma;
        refresh_status();
    }

    void set_charge(double charge) {
        update();
        config_.battery.charge = std::clamp(charge, 0.0, 1.0);
        refresh_status();
    }

    // Replaces the settings and the pending fault event; a fault already raised or a bus already
    // stuck stays so.
    void set_faults(const Bq25798Faults& faults) {
        config_.faults = faults;
        schedule_fault();
    }

    // Unlike an I2C read, this leaves the flag registers uncleared.
    uint8_t peek(uint8_t reg) {
        update();
        return reg < kRegisterCount ? regs_[reg] : 0;
    }
    uint16_t peek16(uint8_t reg) { return static_cast<uint16_t>(peek(reg) << 8 | peek(reg + 1)); }
    uint8_t charge_state() {
        update();
        return state_;
    }
    double charge() {
        update();
        return config_.battery.charge;
    }
    int32_t battery_current() {
        update();
        return static_cast<int32_t>(std::lround(ibat_ma_));
    }
    uint32_t battery_voltage() {
        update();
        return static_cast<uint32_t>(std::lround(terminal_mv()));
    }
    uint32_t transfers() const { return transfers_; }
    uint32_t pulses() const { return pulses_; }

private:
    uint16_t reg16(uint8_t reg) const { return static_cast<uint16_t>(regs_[reg] << 8 | regs_[reg + 1]); }
    void set_reg16(uint8_t reg, int32_t value) {
        // Negative values are kept in two's complement: -500 is stored as 0xFE, 0x0C.
        const uint16_t v = static_cast<uint16_t>(value);
        regs_[reg] = static_cast<uint8_t>(v >> 8);
        regs_[reg + 1] = static_cast<uint8_t>(v & 0xFF);
    }

    void reset_registers() {
        regs_.fill(0);
        for(auto [reg, value] : kDefaults) regs_[reg] = value;
        regs_[kRegPartInfo] = config_.part_information;
        state_ = kNotCharging;
        refresh_status();
    }

    bool charging_allowed() const {
        // 3600 mV is the level at which VBUS counts as present. The same number stands in
        // settle(), refresh_status(), refresh_adc() and power_switched(), and they have to agree.
        return vbus_mv_ >= 3600 && config_.battery.present && (regs_[kRegControl0] & kEnChg) &&
               !fault_active_;
    }

    // The current is positive into the battery, so charging lifts the voltage above the
    // open-circuit value and discharging pulls it below. Milliamps times ohms give millivolts: 500
    // mA through 0.1 ohm adds 50.
    double terminal_mv() const {
        const double r = ibat_ma_ > 0 ? config_.battery.resistance_charge_ohm : config_.battery.resistance_discharge_ohm;
        return bq25798_model_ocv_mv(config_.battery.charge) + ibat_ma_ * r;
    }

    // Charge state and battery current for the present inputs.
    void settle() {
        const Bq25798Battery& b = config_.battery;
        if(!b.present) {
            ibat_ma_ = 0;
            state_ = kNotCharging;
            return;
        }
        if(!charging_allowed()) {
            // With VBUS present the input carries the system load and the battery rests; without
            // it the battery supplies the load.
            ibat_ma_ = vbus_mv_ >= 3600 ? 0 : -b.load_ma;
            state_ = kNotCharging;
            return;
        }
        const double ocv = bq25798_model_ocv_mv(b.charge);
        // The defaults give 0x01A4 = 420, so 4200 mV; 0x0064 = 100, so 1000 mA; and 5 steps of 40,
        // so a termination current of 200 mA.
        const double vreg = reg16(kRegVreg) * 10.0;
        const double ichg = (reg16(kRegIchg) & 0x1FF) * 10.0;
        const double iterm = (regs_[kRegTermination] & 0x1F) * 40.0;
        // What the input can give the battery once the system has its share.
        const double input_ma = std::min<double>((reg16(kRegIindpm) & 0x1FF) * 10.0, source_limit_ma_);
        // Power in milliwatts at 90 % efficiency, less the system's load. With 5000 mV, 3000 mA, a
        // 200 mA load and a half-full battery (3755 mV), 13500 - 751 = 12749 mW remain, a cap of
        // about 3395 mA.
        const double available_mw = vbus_mv_ / 1000.0 * input_ma * 0.9 - ocv / 1000.0 * b.load_ma;
        const double input_cap = std::max(0.0, available_mw / (ocv / 1000.0));
        // Reads the state left by the previous call: a finished charge stays finished down to
        // 0.999, although 0.9999 was needed to count as full, so it does not restart at the first
        // small drop.
        if(state_ == kTermination && ocv > vreg - 200 - 1e-9 && b.charge >= 0.999) {
            ibat_ma_ = 0;
            return;
        }
        if(b.charge >= 0.9999) {
            state_ = kTermination;
            ibat_ma_ = 0;
            return;
        }
        if(ocv < 3000) {
            state_ = kPreCharge;
            ibat_ma_ = std::min(ichg / 10.0 + 40, input_cap);
            return;
        }
        double i = std::min(ichg, input_cap);
        state_ = kFastCharge;
        // When the full current would lift the terminal voltage to the regulation voltage, only
        // the current that just reaches it flows. With 4200 mV and 0.2 ohm, an open-circuit 4100
        // mV leaves 500 mA and tapers; 4170 mV leaves 150 mA, under the default 200, and
        // terminates.
        if(ocv + i * b.resistance_charge_ohm >= vreg) {
            i = std::max(0.0, (vreg - ocv) / b.resistance_charge_ohm);
            state_ = kTaper;
            if(i < iterm) {
                state_ = kTermination;
                i = 0;
            }
        }
        ibat_ma_ = i;
    }

    // Moves the battery on to now in steps, then refreshes what the chip shows.
    void update() {
        const SimTimeNs now = sim_time_now_ns();
        // The current is settled afresh for each step because it depends on the charge the step
        // before produced. A gap of 2.5 s runs as 1, 1 and 0.5 s.
        while(last_update_ < now) {
            const SimTimeNs step = std::min(kStepNs, now - last_update_);
            settle();
            Bq25798Battery& b = config_.battery;
            if(b.present && b.capacity_mah > 0) {
                const double hours = static_cast<double>(step) / 3600e9;
                // Milliamps times hours over capacity is a fraction of full: 1000 mA for one
                // second into 2000 mAh adds about 0.00014.
                b.charge = std::clamp(b.charge + ibat_ma_ * hours / b.capacity_mah, 0.0, 1.0);
            }
            last_update_ += step;
        }
        // Needed even when no time has passed, so that the registers match the present inputs.
        refresh_status();
    }

    void refresh_status() {
        settle();
        const bool vbus = vbus_mv_ >= 3600;
        uint8_t s0 = 0;
        if(vbus) s0 |= 1u << 0 | 1u << 3;  // VBUS present, power good
        const uint8_t vbus_stat = vbus ? 0x0B : 0x00;  // VBUS present (no D+/D- detection)
        // The charge state sits in bits 7 to 5 and the VBUS state in bits 4 to 1: fast charge with
        // VBUS present reads 0x76.
        const uint8_t s1 = static_cast<uint8_t>(state_ << 5 | vbus_stat << 1);
        const uint8_t s2 = config_.battery.present ? 1u : 0u;
        // Flags mark changes against the stored status bytes. The first call has no earlier status
        // to compare with and raises none.
        if(initialised_) {
            const uint8_t old0 = regs_[kRegStatus0], old1 = regs_[kRegStatus0 + 1], old2 = regs_[kRegStatus0 + 2];
            uint32_t flags = 0;
            if((old0 ^ s0) & 0x01) flags |= kFlagVbusPresent;
            if((old0 ^ s0) & 0x08) flags |= kFlagPowerGood;
            if((old1 ^ s1) & 0xE0) flags |= kFlagChargeStatus;
            if((old2 ^ s2) & 0x01) flags |= kFlagVbatPresent;
            // This may call `drive_int` before the new status bytes are stored, so that callback
            // must not call anything that refreshes the status again.
            raise_flags(flags);
        }
        initialised_ = true;
        regs_[kRegStatus0] = s0;
        regs_[kRegStatus0 + 1] = s1;
        regs_[kRegStatus0 + 2] = s2;
        regs_[kRegStatus0 + 3] = (regs_[kRegAdcControl] & kAdcEn) ? 1u << 5 : 0u;
        regs_[kRegStatus0 + 4] = 0;
        regs_[kRegFault0] = fault_active_ ? config_.faults.fault_status0 : 0;
        regs_[kRegFault0 + 1] = fault_active_ ? config_.faults.fault_status1 : 0;
        // With the ADC off the result registers keep their last values.
        if(regs_[kRegAdcControl] & kAdcEn) refresh_adc();
    }

    void refresh_adc() {
        const double vbat = terminal_mv();
        // The input power covers the battery and the system load at the same 90 % efficiency
        // settle() uses: 4000 mV * (1000 + 200) mA / (5000 mV * 0.9) is about 1067 mA.
        const double ibus = vbus_mv_ >= 3600
                                ? std::max(0.0, (vbat * std::max(0.0, ibat_ma_) + vbat * config_.battery.load_ma) /
                                                    (vbus_mv_ * 0.9))
                                : 0.0;
        set_reg16(kRegIbusAdc, static_cast<int32_t>(std::lround(ibus)));
        set_reg16(0x33, static_cast<int32_t>(std::lround(ibat_ma_)));
        set_reg16(0x35, static_cast<int32_t>(vbus_mv_));
        set_reg16(0x37, static_cast<int32_t>(vbus_mv_));
        set_reg16(0x39, 0);
        set_reg16(0x3B, static_cast<int32_t>(std::lround(vbat)));
        set_reg16(0x3D, static_cast<int32_t>(std::lround(std::max(vbat, 3500.0))));
        set_reg16(0x3F, 512);  // thermistor at 50 % of REGN: room temperature
        set_reg16(0x41, 60);   // die at 30 degrees C, 0.5 degrees per step
    }

    void raise_flags(uint32_t flags) {
        if(!flags) return;
        uint32_t unmasked = 0;
        // Each byte of the value goes to one flag register: bit 15, the charge status, lands in
        // bit 7 of 0x23. A masked flag is latched too; the mask only keeps it from pulsing the
        // pin.
        for(int i = 0; i < 4; ++i) {
            const uint8_t byte = static_cast<uint8_t>(flags >> (8 * i));
            regs_[kRegFlag0 + i] |= byte;
            unmasked |= static_cast<uint32_t>(byte & ~regs_[kRegMask0 + i]) << (8 * i);
        }
        if(unmasked) pulse_int();
    }

    void pulse_int() {
        if(pulse_event_) return;  // one pulse at a time; the flags stay set
        ++pulses_;
        if(config_.drive_int) config_.drive_int(false);
        pulse_event_ = sim_event_schedule(sim_time_now_ns() + kIntPulseNs, &Bq25798Model::end_pulse, this);
    }

    static void end_pulse(void* context) {
        auto* self = static_cast<Bq25798Model*>(context);
        // The event has fired, so its id is dropped to let the next pulse start.
        self->pulse_event_ = 0;
        if(self->config_.drive_int) self->config_.drive_int(true);
    }

    uint8_t read_register(uint8_t reg) {
        const uint8_t value = regs_[reg];
        const bool flag = (reg >= kRegFlag0 && reg < kRegFlag0 + 4) || reg == kRegFaultFlag0 || reg == kRegFaultFlag0 + 1;
        // Flag registers clear when the device reads them, so a flag is seen once.
        if(flag) regs_[reg] = 0;
        return value;
    }

    void write_register(uint8_t reg, uint8_t value) {
        if(is_status_register(reg) || is_adc_register(reg) || reg == kRegPartInfo) return;  // read-only
        // The other bits of this byte are discarded, as the register returns to its default. The
        // watchdog is started again because its period has gone back to the default too.
        if(reg == kRegTermination && (value & kRegRst)) {
            reset_registers();
            restart_watchdog();
            return;
        }
        regs_[reg] = value;
        if(reg == kRegControl1) {
            // The watchdog reset bit never reads back as set: 0x8D is stored as 0x85. Any write to
            // this register restarts the countdown.
            regs_[reg] &= static_cast<uint8_t>(~kWdRst);
            restart_watchdog();
        } else if(reg == kRegControl2) {
            power_switch(value);
        } else if(reg == kRegAdcControl && (value & kAdcEn)) {
            // Raised at every write with the enable bit set, not only when the ADC was off before.
            // The results are filled in by the refresh below.
            raise_flags(kFlagAdcDone);  // the first conversion is done
        }
        refresh_status();
    }

    void restart_watchdog() {
        if(watchdog_event_) sim_event_cancel(watchdog_event_);
        watchdog_event_ = 0;
        // The period comes from the register, so a new value has to be stored before this is
        // called.
        const double seconds = kWatchdogSeconds[regs_[kRegControl1] & 0x07];
        if(seconds > 0) {
            watchdog_event_ = sim_event_schedule(sim_time_now_ns() + static_cast<SimTimeNs>(seconds * 1e9),
                                                 &Bq25798Model::watchdog_expired, this);
        }
    }

    // The host stopped talking: charge settings go back to their defaults.
    static void watchdog_expired(void* context) {
        auto* self = static_cast<Bq25798Model*>(context);
        self->watchdog_event_ = 0;
        // The time up to the expiry is integrated with the device's settings before they are
        // replaced.
        self->update();
        for(auto [reg, value] : kDefaults) {
            // Only 0x01 to 0x09 go back, which includes the input current limit; masks and ADC
            // control keep what the device wrote.
            if(reg >= kRegVreg && reg <= kRegTermination) self->regs_[reg] = value;
        }
        self->regs_[kRegControl0] |= kEnChg;
        self->raise_flags(kFlagWatchdog);
        self->refresh_status();
        // Runs again with the same period, so a silent device gets the flag once per period.
        self->restart_watchdog();
    }

    void schedule_fault() {
        if(fault_event_) sim_event_cancel(fault_event_);
        fault_event_ = 0;
        if(config_.faults.fault_at_ns) {
            // A fault time already past is moved to now; 0 means no fault is planned.
            fault_event_ = sim_event_schedule(std::max(config_.faults.fault_at_ns, sim_time_now_ns()),
                                              &Bq25798Model::fault_raised, this);
        }
    }

    static void fault_raised(void* context) {
        auto* self = static_cast<Bq25798Model*>(context);
        self->fault_event_ = 0;
        // Must come before the fault takes effect, or the time leading up to it would count as not
        // charging.
        self->update();
        self->fault_active_ = true;
        self->regs_[kRegFaultFlag0] |= self->config_.faults.fault_status0;
        self->regs_[kRegFaultFlag0 + 1] |= self->config_.faults.fault_status1;
        self->refresh_status();
        // Fault flags have their own mask registers, so they do not go through raise_flags(). If
        // the refresh above has already begun a pulse, pulse_int() adds no second one.
        if((self->config_.faults.fault_status0 & ~self->regs_[kRegFaultMask0]) ||
           (self->config_.faults.fault_status1 & ~self->regs_[kRegFaultMask0 + 1])) {
            self->pulse_int();
        }
    }

    // SDRV_CTRL: 1 shutdown, 2 ship mode, 3 system power reset; SDRV_DLY 0
    // waits 10 s before acting, 1 acts at once.
    void power_switch(uint8_t value) {
        // 0x04 asks for ship mode after 10 s, 0x05 for ship mode at once.
        const uint8_t mode = (value >> 1) & 0x03;
        // A new write replaces the request still waiting, and mode 0 just cancels it.
        if(power_event_) sim_event_cancel(power_event_);
        power_event_ = 0;
        if(mode == 0) return;
        const SimTimeNs delay = (value & 1u) ? 0 : 10 * kSecondNs;
        power_event_ = sim_event_schedule(sim_time_now_ns() + delay, &Bq25798Model::power_switched, this);
    }

    static void power_switched(void* context) {
        auto* self = static_cast<Bq25798Model*>(context);
        self->power_event_ = 0;
        const uint8_t mode = (self->regs_[kRegControl2] >> 1) & 0x03;
        // Ship mode and shutdown only cut the system off while it runs from the battery.
        if(mode != 3 && self->vbus_mv_ >= 3600) return;
        if(self->config_.on_power_request) {
            self->config_.on_power_request(mode == 3   ? Bq25798PowerRequest::SystemReset
                                           : mode == 2 ? Bq25798PowerRequest::ShipMode
                                                       : Bq25798PowerRequest::Shutdown);
        }
    }

    // Not only settings: `battery.charge` in it is the live state that update() moves.
    Bq25798ModelConfig config_;
    std::array<uint8_t, kRegisterCount> regs_{};
    bool initialised_ = false;
    uint8_t state_ = kNotCharging;
    double ibat_ma_ = 0;
    uint32_t vbus_mv_ = 0;
    uint32_t source_limit_ma_ = 0;
    // Once set it stays set, and charging_allowed() then refuses to charge.
    bool fault_active_ = false;
    SimTimeNs last_update_ = 0;
    uint8_t pointer_ = 0;
    bool reading_ = false;
    bool expect_pointer_ = false;
    bool stuck_ = false;
    uint32_t transfers_ = 0;
    uint32_t pulses_ = 0;
    // 0 means that no such event is pending.
    SimEventId watchdog_event_ = 0, pulse_event_ = 0, fault_event_ = 0, power_event_ = 0;
};

Bq25798Model* bq25798_model_alloc(const Bq25798ModelConfig& config) { return new Bq25798Model(config); }
void bq25798_model_free(Bq25798Model* model) { delete model; }
// The same object seen from the bus, not a second one to free; it is gone once the model is freed.
I2cTarget* bq25798_model_i2c(Bq25798Model* model) { return model; }
void bq25798_model_set_vbus(Bq25798Model* model, uint32_t mv, uint32_t limit_ma) { model->set_vbus(mv, limit_ma); }
void bq25798_model_set_battery_charge(Bq25798Model* model, double charge) { model->set_charge(charge); }
void bq25798_model_set_faults(Bq25798Model* model, const Bq25798Faults& faults) { model->set_faults(faults); }
uint8_t bq25798_model_register(Bq25798Model* model, uint8_t reg) { return model->peek(reg); }
uint16_t bq25798_model_register16(Bq25798Model* model, uint8_t reg) { return model->peek16(reg); }
// The low nine bits count 10 mA steps: the default 0x012C is 300, so 3000 mA.
uint32_t bq25798_model_input_current_limit_ma(Bq25798Model* model) { return (model->peek16(0x06) & 0x1FF) * 10u; }
uint8_t bq25798_model_charge_state(Bq25798Model* model) { return model->charge_state(); }
double bq25798_model_battery_charge(Bq25798Model* model) { return model->charge(); }
int32_t bq25798_model_battery_current_ma(Bq25798Model* model) { return model->battery_current(); }
uint32_t bq25798_model_battery_voltage_mv(Bq25798Model* model) { return model->battery_voltage(); }
uint32_t bq25798_model_transfers(Bq25798Model* model) { return model->transfers(); }
uint32_t bq25798_model_int_pulses(Bq25798Model* model) { return model->pulses(); }
