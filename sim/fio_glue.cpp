/*
 * Stores the few words each glue block lists and records any other access as an error, with such
 * reads returning 0.
 */
#include "sim/fio_glue.h"

#include <algorithm>

namespace sim {

bool FioGlueBlock::known(uint32_t offset, unsigned size) const
{
    // Offsets must match exactly: a word access at 0x051 is rejected, not aligned down to 0x050.
    return size == 4 && std::find(words_.begin(), words_.end(), offset) != words_.end();
}

uint32_t FioGlueBlock::read(uint32_t offset, unsigned size)
{
    if (!known(offset, size)) {
        bus_.unmodelled(name_, "read", offset, size);
        return 0;
    }
    return regs_.get(offset);
}

void FioGlueBlock::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (!known(offset, size)) {
        bus_.unmodelled(name_, "write", offset, size);
        return;
    }
    regs_.set(offset, value);
}

}  // namespace sim
