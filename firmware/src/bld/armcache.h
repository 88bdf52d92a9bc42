// Whole-cache maintenance and cache enables (CP15 c7, c1). The DMA drivers
// use the whole-cache clean and clean-and-invalidate around spare-area
// transfers; the reset path uses _enable_dcache.
#pragma once

#include <stdint.h>

// System control register bits touched by the cache enables.
#define CR_DCACHE 0x0004u
#define CR_WBUF 0x0008u
#define CR_ICACHE 0x1000u

void _clean_d_cache();
void _clean_flush_d_cache();
void _clean_flush_all_cache();
void _flush_d_cache();
void _flush_i_cache();
void _drain_write_buffer();

void _enable_icache();
void _disable_icache();
void _enable_dcache();
void _disable_dcache();
