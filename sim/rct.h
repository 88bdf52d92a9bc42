// Model of the reset-and-clock controller (0x70170000).
//
// - +0x34 system configuration word: the board's boot straps, read only.
// - PLL, divider, clock-source and observation registers: storage with the
//   reset values of a board running its core at 216 MHz from the 24 MHz
//   reference (core PLL M = 17, post-scaler 1: 432 MHz before the core's
//   post-divider of 2, 108 MHz APB), UART divider 1 (24 MHz), SD divider 9
//   (48 MHz). The clocks that other models need are computed from these
//   registers, so a test that reprograms them changes the board's clocks.
// - +0x25c PLL lock status, read only: a PLL loses lock on any write to
//   one of its registers and regains it lock_time (100 us) of virtual time after the
//   last one, provided it runs (control bits 4 and 5 clear).
// - +0x254 free-running 32-bit counter at 24 MHz, read only, derived from
//   the board's virtual clock.
// - +0x74 flash I/O resets: every pulse is recorded with its virtual times.
// - +0x68 chip reset: the 2 -> 3 sequence is counted.
// Every write is logged (offset, value) for register-sequence checks. Sub-word
// accesses and writes to the read-only registers are recorded as errors.
// A model that counts at one of the clocks below is told when a register
// they are computed from changes, so that it goes on at the new rate from
// that moment (on_clock_change).
//
// The block runs from the 24 MHz reference (it has to: it programs the
// PLLs), not from the bus clock. A read crosses into that clock's domain
// and back, and the core waits for its data: kReadSyncTime (three
// reference cycles) beyond the bus's own access time. A write is posted:
// the core goes on at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/board_config.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

class Rct : public Device {
public:
    static constexpr uint64_t kReferenceHz = 24000000;
    static constexpr Picoseconds kReadSyncTime = 3 * kSecond / kReferenceHz;

    Rct(VirtualClock& clock, const BoardConfig& config, Bus& bus);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Clock frequencies that follow from the registers, for the other models.
    uint64_t core_hz() const;  // PLL 6: the core PLL through its post-divider of 2
    uint64_t apb_hz() const;   // PLL 7: the core PLL through a post-divider of 4
    uint64_t uart_hz() const;  // 24 MHz reference / divider +0x38
    uint64_t sd_hz() const;    // core PLL without post-scaler / divider +0x0c

    // Called after every change of a register the clocks are computed
    // from, with the new clocks in force (a listener keeps the rate it
    // counted at so far).
    void on_clock_change(std::function<void()> listener) { clock_listeners_.push_back(std::move(listener)); }

    // Register contents as the hardware holds them (no access cost, no log).
    uint32_t reg(uint32_t offset) const;
    // Sets a register behind the firmware's back (a test's board set-up).
    void set_reg(uint32_t offset, uint32_t value) { store(offset, value); }
    // Re-strapped board: what +0x34 reads from now on.
    void set_system_config(uint32_t value) { system_config_ = value; }

    // Free-running counter; set_counter moves its phase (e.g. near a wrap).
    uint32_t counter() const;
    void set_counter(uint32_t value);

    // How long a PLL takes to lock after its last register write.
    Picoseconds lock_time = 100 * kMicrosecond;
    // Lock bits of +0x25c that never come up (a PLL that fails to lock).
    uint32_t never_lock = 0;
    uint32_t lock_status() const;

    struct Write {
        uint32_t offset;
        uint32_t value;
    };
    const std::vector<Write>& writes() const { return writes_; }
    size_t write_count(uint32_t offset) const;
    size_t read_count(uint32_t offset) const;
    void clear_log();

    // One assertion of flash I/O resets: the parts (bits of +0x74) held
    // from asserted_at until released_at.
    struct ResetPulse {
        uint32_t mask;
        Picoseconds asserted_at;
        Picoseconds released_at;
    };
    const std::vector<ResetPulse>& fio_reset_pulses() const { return pulses_; }
    // Parts held in reset now (bit 0 flash, 1 xD, 2 CF, 3 flash I/O controller).
    uint32_t fio_reset_bits() const { return regs_.get(kFioReset); }

    unsigned chip_resets() const { return chip_resets_; }

private:
    static constexpr uint32_t kSystemConfig = 0x34;
    static constexpr uint32_t kChipReset = 0x68;
    static constexpr uint32_t kFioReset = 0x74;
    static constexpr uint32_t kCounter = 0x254;
    static constexpr uint32_t kLockStatus = 0x25c;

    void error(const char* what, uint32_t offset);
    // Stores a register; a change of one the clocks follow from goes to
    // the listeners.
    void store(uint32_t offset, uint32_t value);

    VirtualClock& clock_;
    Bus& bus_;
    uint32_t system_config_;
    RegisterFile regs_;
    uint64_t counter_offset_ = 0;
    // core_hz() as last computed; 0 until then and after a clock changed.
    // An emulated run asks for it at every device access.
    mutable uint64_t core_hz_ = 0;
    std::vector<std::function<void()>> clock_listeners_;
    std::map<uint32_t, Picoseconds> lock_at_;  // by lock bit: when it comes up
    std::vector<Write> writes_;
    std::map<uint32_t, size_t> write_counts_;
    std::array<size_t, 0x1000 / 4> read_counts_{};  // by word: the firmware polls here
    std::vector<ResetPulse> pulses_;
    bool pulse_open_ = false;
    uint32_t last_chip_reset_ = 0;
    unsigned chip_resets_ = 0;
};

}  // namespace sim
