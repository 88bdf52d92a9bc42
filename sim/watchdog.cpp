/*
 * Stores word writes to three registers and logs a snapshot at each control write; a rejected
 * access reports an error and touches neither registers nor log.
 */
#include "sim/watchdog.h"

#include <cstdio>

namespace sim {

bool Watchdog::known(uint32_t offset, unsigned size)
{
    return size == 4 && (offset == kReload || offset == kRestart || offset == kControl);
}

uint32_t Watchdog::read(uint32_t offset, unsigned size)
{
    if (!known(offset, size)) {
        bus_.unmodelled("watchdog", "read", offset, size);
        return 0;
    }
    return regs_.get(offset);
}

void Watchdog::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (!known(offset, size)) {
        bus_.unmodelled("watchdog", "write", offset, size);
        return;
    }
    regs_.set(offset, value);
    // The value is already stored, so a wrong key still shows in later control records.
    if (offset == kRestart && value != kRestartKey) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "watchdog: restart with 0x%08x, not the key", value);
        bus_.error(buf);
    }
    // Reload and restart are sampled now; writes after this one appear only in the next record.
    if (offset == kControl)
        control_writes_.push_back(ControlWrite{clock_.now(), regs_.get(kReload), regs_.get(kRestart), value});
}

}  // namespace sim
