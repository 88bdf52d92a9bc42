// Whole-cache operations: one CP15 operation each. None issues a barrier of
// its own; callers that start a DMA transfer afterwards order it
// themselves (clean_d_cache and clean_flush_d_cache do).
#include "firmware/src/bld/armcache.h"

#include "firmware/arch/io.h"

void _clean_d_cache() { cp15_clean_dcache(); }

void _clean_flush_d_cache() { cp15_clean_flush_dcache(); }

void _clean_flush_all_cache()
{
    cp15_clean_flush_dcache();
    cp15_flush_icache();
}

void _flush_d_cache() { cp15_flush_dcache(); }

void _flush_i_cache() { cp15_flush_icache(); }

void _drain_write_buffer() { cp15_data_sync_barrier(); }

void _enable_icache() { cp15_write_control(cp15_read_control() | CR_ICACHE); }

void _disable_icache() { cp15_write_control(cp15_read_control() & ~CR_ICACHE); }

// The write buffer goes with the data cache: write-back lines are drained
// through it.
void _enable_dcache() { cp15_write_control(cp15_read_control() | CR_DCACHE | CR_WBUF); }

void _disable_dcache() { cp15_write_control(cp15_read_control() & ~(CR_DCACHE | CR_WBUF)); }
