// Host backend of the hardware seam: every operation goes to the simulated
// board that the host program or test attached (see host_binding.h).
#pragma once

#include <stdint.h>

// A call made with no board attached aborts the process. Register accesses also check the board's
// time limit and, on the DRAM stack, its error count, so one of them may abandon the run and never
// return to the firmware.
uint8_t readb(uint32_t addr);
uint16_t readw(uint32_t addr);
uint32_t readl(uint32_t addr);
void writeb(uint32_t addr, uint8_t v);
void writew(uint32_t addr, uint16_t v);
void writel(uint32_t addr, uint32_t v);

// An address outside DRAM records a board error and yields nullptr.
void* dram_ptr(uint32_t addr);
uint32_t dma_address(const void* p);

uint32_t cp15_read_control();
void cp15_write_control(uint32_t v);
void cp15_write_ttb0(uint32_t v);
void cp15_write_domain_access(uint32_t v);
void cp15_invalidate_dtlb();

void cp15_clean_dcache_line(uint32_t mva);
void cp15_clean_flush_dcache_line(uint32_t mva);
void cp15_flush_dcache_line(uint32_t mva);
void cp15_flush_icache_line(uint32_t mva);
void cp15_prefetch_icache_line(uint32_t mva);
void cp15_clean_dcache();
void cp15_clean_flush_dcache();
void cp15_flush_dcache();
void cp15_flush_icache();
void cp15_data_sync_barrier();

uint32_t cp15_read_icache_lockdown();
void cp15_write_icache_lockdown(uint32_t v);

uint32_t cpsr_read();
void cpsr_write(uint32_t v);
void spsr_write(uint32_t v);
// Only marks the processor stopped, then returns to its caller.
void breakpoint();

uint32_t call_loaded_entry(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
