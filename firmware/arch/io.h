// The one seam between the firmware and the hardware.
//
// Every register access, every CP15 / processor-state operation and every
// DMA bus address goes through these functions. The target backend
// (arch/arm/io_impl.h) turns them into volatile accesses and inline
// assembly; the host backend (arch/host/io_impl.h) routes them into the
// simulated board. The include path of each build picks the backend, so no
// driver source ever tests which build it is in.
#pragma once

#include <stdint.h>

#include "io_impl.h"

// The backend provides, with these exact signatures:
//
//  Register access (physical addresses; device space is mapped one to one):
//   uint8_t  readb(uint32_t addr);            void writeb(uint32_t addr, uint8_t v);
//   uint16_t readw(uint32_t addr);            void writew(uint32_t addr, uint16_t v);
//   uint32_t readl(uint32_t addr);            void writel(uint32_t addr, uint32_t v);
//
//  Memory:
//   void*    dram_ptr(uint32_t addr);         pointer for a fixed DRAM address
//   uint32_t dma_address(const void* p);      bus address of a DMA buffer
//
//  CP15 system control (c1), translation (c2, c3, c8):
//   uint32_t cp15_read_control();             void cp15_write_control(uint32_t v);
//   void     cp15_write_ttb0(uint32_t v);     void cp15_write_domain_access(uint32_t v);
//   void     cp15_invalidate_dtlb();
//
//  CP15 cache operations (c7) by line (modified virtual address) and whole:
//   void cp15_clean_dcache_line(uint32_t mva);          c7, c10, 1
//   void cp15_clean_flush_dcache_line(uint32_t mva);    c7, c14, 1
//   void cp15_flush_dcache_line(uint32_t mva);          c7, c6, 1
//   void cp15_flush_icache_line(uint32_t mva);          c7, c5, 1
//   void cp15_prefetch_icache_line(uint32_t mva);       c7, c13, 1
//   void cp15_clean_dcache();                           c7, c10, 0
//   void cp15_clean_flush_dcache();                     c7, c14, 0
//   void cp15_flush_dcache();                           c7, c6, 0
//   void cp15_flush_icache();                           c7, c5, 0
//   void cp15_data_sync_barrier();                      c7, c10, 4
//
//  Instruction-cache lockdown (c9, c0, 1):
//   uint32_t cp15_read_icache_lockdown();     void cp15_write_icache_lockdown(uint32_t v);
//
//  Processor state:
//   uint32_t cpsr_read();                     void cpsr_write(uint32_t v);
//   void     spsr_write(uint32_t v);          void breakpoint();
//
//  A separately loaded code layer (entry at a fixed address, four words in,
//  one word out):
//   uint32_t call_loaded_entry(uint32_t entry, uint32_t a0, uint32_t a1,
//                              uint32_t a2, uint32_t a3);
