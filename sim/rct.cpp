/*
 * Answers the firmware's register accesses and derives clock rates, PLL lock and a counter from
 * stored registers and virtual time. A firmware write is checked, logged, applied to its side
 * effects (reset pulses, chip-reset sequence, lock timers) and then stored; storing a changed
 * clock register drops the cached core rate and calls the listeners. Test set-up enters at the
 * storing step, so it adds no log entries and starts no lock timers.
 */
#include "sim/rct.h"

#include <cstdio>

namespace sim {

namespace {

// The registers of each PLL and the lock bit(s) they drive; PLL 1's
// registers also drive the HDMI clock's bit.
struct PllGroup {
    uint32_t lock_bits;
    uint32_t ctrl;
    // A PLL with fewer registers repeats one to fill the five places. Zeros left there would match
    // offset 0x000, the core PLL's control, and credit its writes to the wrong PLL.
    uint32_t regs[5];
};
constexpr PllGroup kPllGroups[] = {
    {0x001, 0x0c0, {0x13c, 0x140, 0x0c4, 0x0c8, 0x0cc}},
    {0x102, 0x014, {0x130, 0x134, 0x018, 0x01c, 0x0a0}},
    {0x008, 0x024, {0x11c, 0x120, 0x028, 0x04c, 0x030}},
    {0x010, 0x0e4, {0x108, 0x10c, 0x0e8, 0x1f4, 0x1f4}},
    {0x020, 0x0dc, {0x110, 0x114, 0x0e0, 0x0e0, 0x0e0}},
    {0x040, 0x000, {0x100, 0x104, 0x004, 0x118, 0x118}},
    {0x080, 0x054, {0x124, 0x12c, 0x058, 0x060, 0x05c}},
};
// Lock bits of PLLs that have no registers here: always locked.
constexpr uint32_t kRegisterlessLockBits = 0x004 | 0x200 | 0x400;

const PllGroup* group_of(uint32_t offset)
{
    for (const PllGroup& g : kPllGroups) {
        if (offset == g.ctrl)
            return &g;
        for (uint32_t r : g.regs)
            if (offset == r)
                return &g;
    }
    return nullptr;
}

constexpr uint32_t kCorePllCtrl = 0x000;
constexpr uint32_t kCorePllFrac = 0x004;
constexpr uint32_t kCorePllPost = 0x118;
constexpr uint32_t kUartDivider = 0x038;
constexpr uint32_t kSdDivider = 0x00c;

// Output of a PLL fed from the reference with pre-scaler 1.
uint64_t pll_hz(uint32_t ctrl, uint32_t frac, uint32_t post)
{
    if (ctrl & 0x30)
        return 0;
    // The start-up value 0x11100000 gives a factor of 17 + 1 = 18 with both other fields at 1, so
    // 24 MHz becomes 432 MHz with post 1 and 216 MHz with post 2. Control bit 3 adds a signed
    // fraction in units of 2^-32: 0x80000000 takes 0.5 off the factor.
    double m = ((ctrl >> 24) & 0x7f) + 1;
    if (ctrl & 0x8)
        m += static_cast<int32_t>(frac) / 4294967296.0;
    const double s = ((ctrl >> 12) & 0xf) + 1;
    const double div = (((ctrl >> 16) & 0xf) + 1) * static_cast<double>(post & 0xffff);
    if (div == 0 || m <= 0)
        return 0;
    return static_cast<uint64_t>(static_cast<double>(Rct::kReferenceHz) * m * s / div);
}

}  // namespace

Rct::Rct(VirtualClock& clock, const BoardConfig& config, Bus& bus)
    : clock_(clock), bus_(bus), system_config_(config.system_config)
{
    // Set directly in the register file, so start-up values are not logged and start no lock
    // timers.
    regs_.set(kCorePllCtrl, 0x11100000);  // M = 17, programmed (bit 20)
    regs_.set(0x100, 0x3f770000);
    regs_.set(0x104, 0x00068300);
    regs_.set(kCorePllPost, 1);
    // Pre- and post-scalers of the other PLLs start at 1.
    for (uint32_t off : {0x0c8u, 0x0ccu, 0x01cu, 0x0a0u, 0x04cu, 0x030u, 0x1f4u, 0x060u, 0x05cu})
        regs_.set(off, 1);
    regs_.set(kUartDivider, 1);  // 24 MHz
    regs_.set(0x03c, 8);         // SSI 13.5 MHz from APB
    regs_.set(0x0ec, 8);         // SSI2 13.5 MHz
    regs_.set(kSdDivider, 9);    // 48 MHz from 432 MHz
}

void Rct::error(const char* what, uint32_t offset)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "rct: %s at offset 0x%03x", what, offset);
    bus_.error(buf);
}

uint32_t Rct::counter() const
{
    return static_cast<uint32_t>(clock_.ticks(kReferenceHz) + counter_offset_);
}

// The subtraction may wrap in 64 bits and the later addition wraps back: set to 10 at tick 1000,
// the counter reads 15 five ticks later.
void Rct::set_counter(uint32_t value) { counter_offset_ = static_cast<uint64_t>(value) - clock_.ticks(kReferenceHz); }

uint32_t Rct::lock_status() const
{
    uint32_t bits = kRegisterlessLockBits;
    for (const PllGroup& g : kPllGroups) {
        const bool running = (regs_.get(g.ctrl) & 0x30) == 0;
        auto it = lock_at_.find(g.lock_bits);
        // A PLL without a timer entry has had no firmware write yet and counts as settled.
        const bool settled = it == lock_at_.end() || clock_.now() >= it->second;
        if (running && settled)
            bits |= g.lock_bits;
    }
    return bits & ~never_lock;
}

uint32_t Rct::reg(uint32_t offset) const
{
    switch (offset) {
    case kSystemConfig:
        return system_config_;
    case kCounter:
        return counter();
    case kLockStatus:
        return lock_status();
    default:
        return regs_.get(offset);
    }
}

uint32_t Rct::read(uint32_t offset, unsigned size)
{
    if (size != 4 || (offset & 3)) {
        error("sub-word read", offset);
        return 0;
    }
    if (offset / 4 < read_counts_.size())
        ++read_counts_[offset / 4];
    // The value is the one the register holds when the read reaches the
    // block; the core has it only after the way back.
    const uint32_t value = reg(offset);
    clock_.advance(kReadSyncTime);
    return value;
}

void Rct::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4 || (offset & 3)) {
        error("sub-word write", offset);
        return;
    }
    if (offset == kSystemConfig || offset == kCounter || offset == kLockStatus) {
        error("write to a read-only register", offset);
        return;
    }
    writes_.push_back(Write{offset, value});
    ++write_counts_[offset];

    if (offset == kFioReset) {
        if (value != 0 && !pulse_open_) {
            pulses_.push_back(ResetPulse{value, clock_.now(), 0});
            pulse_open_ = true;
        } else if (value != 0) {
            // Further bits join the open pulse, and releasing only some keeps it open: writes of
            // 1, 3, 2 and 0 record one pulse with mask 3.
            pulses_.back().mask |= value;
        } else if (pulse_open_) {
            pulses_.back().released_at = clock_.now();
            pulse_open_ = false;
        }
    } else if (offset == kChipReset) {
        // Only a 2 directly followed by a 3 at this offset counts; writes to other registers in
        // between do not matter.
        if (last_chip_reset_ == 2 && value == 3)
            ++chip_resets_;
        last_chip_reset_ = value;
    } else if (const PllGroup* g = group_of(offset)) {
        // Even a write of the same value restarts the wait. The deadline is fixed with the present
        // lock_time, so changing that later leaves running waits as they are.
        lock_at_[g->lock_bits] = clock_.now() + lock_time;
    }
    store(offset, value);
}

void Rct::store(uint32_t offset, uint32_t value)
{
    const bool clock = offset == kCorePllCtrl || offset == kCorePllFrac || offset == kCorePllPost ||
                       offset == kUartDivider || offset == kSdDivider;
    const bool changed = regs_.get(offset) != value;
    regs_.set(offset, value);
    if (!clock || !changed)
        return;
    // Cleared before the listeners run, so that one asking for the core clock gets the new rate.
    core_hz_ = 0;
    for (const auto& listener : clock_listeners_)
        listener();
}

size_t Rct::write_count(uint32_t offset) const
{
    auto it = write_counts_.find(offset);
    return it == write_counts_.end() ? 0 : it->second;
}

size_t Rct::read_count(uint32_t offset) const
{
    return (offset & 3u) == 0 && offset / 4 < read_counts_.size() ? read_counts_[offset / 4] : 0;
}

void Rct::clear_log()
{
    // Recorded reset pulses and the chip-reset count are kept.
    writes_.clear();
    write_counts_.clear();
    read_counts_.fill(0);
}

uint64_t Rct::core_hz() const
{
    if (core_hz_ == 0)
        core_hz_ = pll_hz(regs_.get(kCorePllCtrl), regs_.get(kCorePllFrac), (regs_.get(kCorePllPost) * 2) & 0xffff);
    return core_hz_;
}

uint64_t Rct::apb_hz() const
{
    return pll_hz(regs_.get(kCorePllCtrl), regs_.get(kCorePllFrac), (regs_.get(kCorePllPost) * 4) & 0xffff);
}

uint64_t Rct::uart_hz() const
{
    const uint32_t d = regs_.get(kUartDivider);
    return d ? kReferenceHz / d : 0;
}

uint64_t Rct::sd_hz() const
{
    // Passing post 1 leaves out the core PLL's post-scaler: 432 MHz / 9 = 48 MHz at start-up. A
    // divider of 0 yields a rate of 0.
    const uint32_t d = regs_.get(kSdDivider);
    return d ? pll_hz(regs_.get(kCorePllCtrl), regs_.get(kCorePllFrac), 1) / d : 0;
}

}  // namespace sim
