// Cache maintenance by address range, for buffers that a DMA engine reads
// or writes behind the data cache's back, and instruction-cache lockdown.
//
// Widened operations (clean_*): every 32-byte line that the range touches,
// at least one line even for length 0. clean_d_cache and
// clean_flush_d_cache take the whole cache from CACHE_WHOLE_THRESHOLD bytes
// on and end with a data synchronisation barrier, so the cleaning is done
// before the caller starts the transfer.
//
// Strict operations (flush_*, invalidate without cleaning): meant for a
// 32-byte aligned address and length. Other values only touch the lines
// that lie wholly inside [addr, addr + len): a line shared with data
// outside the range is never discarded.
//
// Addresses are those of the buffers themselves; the line operations get
// the buffer's address in the target's address space (dma_address), which
// is the virtual address of the one-to-one DRAM mapping.
#pragma once

#include <stdint.h>

#define CACHE_LINE_SIZE 32u
#define CACHE_WHOLE_THRESHOLD 0x10000u

void clean_d_cache(const void* addr, uint32_t len);
void clean_flush_d_cache(const void* addr, uint32_t len);
void clean_d_cache_region(const void* addr, uint32_t len);
void clean_flush_d_cache_region(const void* addr, uint32_t len);
void clean_flush_all_cache_region(const void* addr, uint32_t len);

void flush_d_cache(void* addr, uint32_t len);
void flush_d_cache_region(void* addr, uint32_t len);
void flush_i_cache_region(void* addr, uint32_t len);
void flush_all_cache_region(void* addr, uint32_t len);

// Data synchronisation barrier; the address is ignored.
void drain_write_buffer(uint32_t addr);

// Locks the code at [addr, addr + len) (at most 128 lines, one 4 KB way)
// into the lowest free one of instruction-cache ways 0 to 2. Returns the
// way's bit (1, 2 or 4), -1 for a range over 128 lines, 8 when no way is
// free.
int lock_i_cache_region(const void* addr, uint32_t len);
// Leaves exactly the ways whose bits are set in mask (bits 3-0) locked.
void unlock_i_cache_ways(uint32_t mask);
