// Cache maintenance by address range. Lines are processed in ascending
// address order; arithmetic is modulo 2^32 like the addresses themselves.
#include "firmware/cache/cache.h"

#include "firmware/arch/io.h"
#include "firmware/src/bld/armcache.h"

namespace {

typedef void (*line_op)(uint32_t mva);

// Lines touched by [addr, addr + len), at least one.
void widened_range(uint32_t addr, uint32_t len, line_op op)
{
    const uint32_t first = addr & ~(CACHE_LINE_SIZE - 1);
    const uint32_t end = (addr + len + CACHE_LINE_SIZE - 1) & ~(CACHE_LINE_SIZE - 1);
    uint32_t n = (end - first) / CACHE_LINE_SIZE;
    if (n == 0)
        n = 1;
    for (uint32_t i = 0; i < n; i++)
        op(first + i * CACHE_LINE_SIZE);
}

// Lines wholly inside [addr, addr + len). For the aligned values the
// callers pass this is len / 32 lines from addr; for any other value a
// partly covered line at either end is left alone, because discarding it
// would drop someone else's data that shares the line.
void strict_range(uint32_t addr, uint32_t len, line_op op)
{
    const uint32_t head = (0u - addr) & (CACHE_LINE_SIZE - 1);
    if (len < head)
        return;
    const uint32_t first = addr + head;
    const uint32_t n = (len - head) / CACHE_LINE_SIZE;
    for (uint32_t i = 0; i < n; i++)
        op(first + i * CACHE_LINE_SIZE);
}

void clean_flush_all_line(uint32_t mva)
{
    cp15_clean_flush_dcache_line(mva);
    cp15_flush_icache_line(mva);
}

void flush_all_line(uint32_t mva)
{
    cp15_flush_icache_line(mva);
    cp15_flush_dcache_line(mva);
}

}  // namespace

void clean_d_cache(const void* addr, uint32_t len)
{
    if (len >= CACHE_WHOLE_THRESHOLD)
        _clean_d_cache();
    else
        widened_range(dma_address(addr), len, cp15_clean_dcache_line);
    cp15_data_sync_barrier();
}

void clean_flush_d_cache(const void* addr, uint32_t len)
{
    if (len >= CACHE_WHOLE_THRESHOLD)
        _clean_flush_d_cache();
    else
        widened_range(dma_address(addr), len, cp15_clean_flush_dcache_line);
    cp15_data_sync_barrier();
}

void clean_d_cache_region(const void* addr, uint32_t len)
{
    widened_range(dma_address(addr), len, cp15_clean_dcache_line);
}

void clean_flush_d_cache_region(const void* addr, uint32_t len)
{
    widened_range(dma_address(addr), len, cp15_clean_flush_dcache_line);
}

void clean_flush_all_cache_region(const void* addr, uint32_t len)
{
    widened_range(dma_address(addr), len, clean_flush_all_line);
}

void flush_d_cache(void* addr, uint32_t len)
{
    strict_range(dma_address(addr), len, cp15_flush_dcache_line);
}

void flush_d_cache_region(void* addr, uint32_t len)
{
    strict_range(dma_address(addr), len, cp15_flush_dcache_line);
}

void flush_i_cache_region(void* addr, uint32_t len)
{
    strict_range(dma_address(addr), len, cp15_flush_icache_line);
}

void flush_all_cache_region(void* addr, uint32_t len)
{
    strict_range(dma_address(addr), len, flush_all_line);
}

void drain_write_buffer(uint32_t addr)
{
    (void)addr;
    cp15_data_sync_barrier();
}

#define ICACHE_LOCK_WAYS 0xfu
#define ICACHE_LOCK_MAX_LINES 128u  // one 4 KB way
#define ICACHE_LOCK_NO_WAY 8

int lock_i_cache_region(const void* addr, uint32_t len)
{
    const uint32_t start = dma_address(addr);
    const uint32_t first = start & ~(CACHE_LINE_SIZE - 1);
    const uint32_t end = start + len;
    uint32_t n = (end - first) / CACHE_LINE_SIZE;
    if (end & (CACHE_LINE_SIZE - 1))
        n++;
    if (n > ICACHE_LOCK_MAX_LINES)
        return -1;

    const uint32_t locked = cp15_read_icache_lockdown() & ICACHE_LOCK_WAYS;
    uint32_t way = 0;
    for (uint32_t bit = 1; bit <= 4; bit <<= 1) {
        if (!(locked & bit)) {
            way = bit;
            break;
        }
    }
    if (!way)
        return ICACHE_LOCK_NO_WAY;
    if (n == 0)
        return static_cast<int>(way);

    // Every other way locked: the prefetched lines can only fill this one.
    cp15_write_icache_lockdown(~way);
    for (uint32_t i = 0; i < n; i++)
        cp15_prefetch_icache_line(first + i * CACHE_LINE_SIZE);
    cp15_write_icache_lockdown(~ICACHE_LOCK_WAYS | locked | way);
    return static_cast<int>(way);
}

void unlock_i_cache_ways(uint32_t mask) { cp15_write_icache_lockdown(mask & ICACHE_LOCK_WAYS); }
