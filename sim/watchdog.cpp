#include "watchdog.h"

#include <cstdio>

namespace sim {

uint32_t Watchdog::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void Watchdog::write(uint32_t offset, uint32_t value, unsigned size)
{
    regs_.write(offset, value, size);
    if (size != 4)
        return;
    if (offset == kRestart && value != kRestartKey) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "watchdog: restart with 0x%08x, not the key", value);
        bus_.error(buf);
    }
    if (offset == kControl)
        control_writes_.push_back(ControlWrite{clock_.now(), regs_.get(kReload), regs_.get(kRestart), value});
}

}  // namespace sim
