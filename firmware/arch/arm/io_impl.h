// Target backend of the hardware seam: volatile accesses and CP15 assembly.
#pragma once

#include <stdint.h>

// Turns each seam call into a volatile access of the given width, a CP15 transfer, a
// status-register move or an indirect call. Nothing is checked or remembered here, so ranges,
// alignment and order are the caller's duty: cache.cpp, for instance, rounds to 32-byte lines
// before it calls the line operations.
inline uint8_t readb(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(a); }
inline uint16_t readw(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(a); }
inline uint32_t readl(uint32_t a) { return *reinterpret_cast<volatile uint32_t*>(a); }
inline void writeb(uint32_t a, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(a) = v; }
inline void writew(uint32_t a, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(a) = v; }
inline void writel(uint32_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(a) = v; }

// Pointers are 32 bits wide and DRAM is mapped one to one, so a cast is the whole translation in
// both directions.
inline void* dram_ptr(uint32_t addr) { return reinterpret_cast<void*>(addr); }
inline uint32_t dma_address(const void* p) { return reinterpret_cast<uint32_t>(p); }

// The operands are pasted in as text, so they must be literal tokens: (0, c7, c10, 4, 0u) gives
// "mcr p15, 0, rN, c7, c10, 4". The memory clobber stops the compiler from moving loads and stores
// across the instruction.
#define FLASHKILN_MCR(op1, crn, crm, op2, v) \
    __asm__ volatile("mcr p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : : "r"(v) : "memory")
#define FLASHKILN_MRC(op1, crn, crm, op2, v) \
    __asm__ volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v) : : "memory")

inline uint32_t cp15_read_control() { uint32_t v; FLASHKILN_MRC(0, c1, c0, 0, v); return v; }
inline void cp15_write_control(uint32_t v) { FLASHKILN_MCR(0, c1, c0, 0, v); }
inline void cp15_write_ttb0(uint32_t v) { FLASHKILN_MCR(0, c2, c0, 0, v); }
inline void cp15_write_domain_access(uint32_t v) { FLASHKILN_MCR(0, c3, c0, 0, v); }
inline void cp15_invalidate_dtlb() { FLASHKILN_MCR(0, c8, c6, 0, 0u); }

inline void cp15_clean_dcache_line(uint32_t mva) { FLASHKILN_MCR(0, c7, c10, 1, mva); }
inline void cp15_clean_flush_dcache_line(uint32_t mva) { FLASHKILN_MCR(0, c7, c14, 1, mva); }
inline void cp15_flush_dcache_line(uint32_t mva) { FLASHKILN_MCR(0, c7, c6, 1, mva); }
inline void cp15_flush_icache_line(uint32_t mva) { FLASHKILN_MCR(0, c7, c5, 1, mva); }
inline void cp15_prefetch_icache_line(uint32_t mva) { FLASHKILN_MCR(0, c7, c13, 1, mva); }
inline void cp15_clean_dcache() { FLASHKILN_MCR(0, c7, c10, 0, 0u); }
inline void cp15_clean_flush_dcache() { FLASHKILN_MCR(0, c7, c14, 0, 0u); }
inline void cp15_flush_dcache() { FLASHKILN_MCR(0, c7, c6, 0, 0u); }
inline void cp15_flush_icache() { FLASHKILN_MCR(0, c7, c5, 0, 0u); }
// Cleaned lines may still sit in the write buffer; this waits until they have drained, so a DMA
// engine started afterwards reads current data.
inline void cp15_data_sync_barrier() { FLASHKILN_MCR(0, c7, c10, 4, 0u); }

inline uint32_t cp15_read_icache_lockdown() { uint32_t v; FLASHKILN_MRC(0, c9, c0, 1, v); return v; }
inline void cp15_write_icache_lockdown(uint32_t v) { FLASHKILN_MCR(0, c9, c0, 1, v); }

#undef FLASHKILN_MCR
#undef FLASHKILN_MRC

inline uint32_t cpsr_read() { uint32_t v; __asm__ volatile("mrs %0, cpsr" : "=r"(v)); return v; }
// Writes all four fields, mode and interrupt masks included, so change one by starting from
// cpsr_read().
inline void cpsr_write(uint32_t v) { __asm__ volatile("msr cpsr_cxsf, %0" : : "r"(v) : "memory"); }
// The SPSR is banked: enter the exception mode first. System mode has none.
inline void spsr_write(uint32_t v) { __asm__ volatile("msr spsr_cxsf, %0" : : "r"(v) : "memory"); }
inline void breakpoint() { __asm__ volatile("bkpt #0"); }

inline uint32_t call_loaded_entry(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    typedef uint32_t (*entry_fn)(uint32_t, uint32_t, uint32_t, uint32_t);
    return reinterpret_cast<entry_fn>(entry)(a0, a1, a2, a3);
}
