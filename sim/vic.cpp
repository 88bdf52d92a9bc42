/*
 * Serves word accesses from plain public fields, one case per offset; an access that matches no
 * case leaves the switch and ends at the shared error report, so a rejected write changes nothing.
 */
#include "sim/vic.h"

namespace sim {

uint32_t Vic::read(uint32_t offset, unsigned size)
{
    if (size == 4) {
        switch (offset) {
        case kClear:
            return clear;
        case kEnable:
            return enable;
        case kSense:
            return sense;
        case kBothEdges:
            return both_edges;
        case kEvent:
            return event;
        default:
            break;
        }
    }
    // Disable and acknowledge are write-only: a read there is a driver
    // doing read-modify-write on a write-one register.
    bus_->unmodelled("vic", "read", offset, size);
    return 0;
}

void Vic::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size == 4) {
        switch (offset) {
        case kClear:
            clear = value;
            return;
        case kEnable:
            enable = value;
            return;
        case kDisable:
            // Only the 1 bits act: with enable at 0x0f, writing 0x05 leaves 0x0a.
            enable &= ~value;
            return;
        case kSense:
            sense = value;
            return;
        case kBothEdges:
            both_edges = value;
            return;
        case kEvent:
            event = value;
            return;
        case kAck:
            // Accumulates rather than replaces, so acknowledging one source keeps the record of
            // earlier ones; event stays as written.
            acknowledged |= value;
            return;
        default:
            break;
        }
    }
    bus_->unmodelled("vic", "write", offset, size);
}

}  // namespace sim
