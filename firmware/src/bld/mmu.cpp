// Translation tables: 1 MB sections for the device registers and DRAM (one
// to one), a coarse table for the top megabyte with the high exception
// vector page and one uncached page, and translation faults everywhere
// else so that a stray pointer stops the program instead of touching
// something.
#include "firmware/src/bld/mmu.h"

#include "firmware/arch/io.h"

namespace {

// First-level section descriptors (XP clear, domain 0): AP = 3
// (read/write), 0b10 section type; C and B select the memory type.
const uint32_t SECTION_DEVICE = 0xc02u;  // strongly ordered: C = 0, B = 0
const uint32_t SECTION_DRAM = 0xc0eu;    // write-back: C = 1, B = 1
const uint32_t COARSE_TABLE = 0x1u;      // domain 0, 0b01 coarse type

// Second-level small-page descriptors.
const uint32_t PAGE_UNCACHED_RW = 0xff2u;  // all AP fields 3, C = 0, B = 0
// All AP fields 0, C = 1, B = 1: with R set and S clear, read-only in
// every mode, so nothing can overwrite DRAM through the vector page.
const uint32_t PAGE_VECTORS_RO = 0xeu;

const uint32_t DEVICE_FIRST_MB = 0x600u;
const uint32_t DEVICE_END_MB = 0x800u;
const uint32_t DRAM_FIRST_MB = 0xc00u;
const uint32_t DRAM_END_MB = 0xd00u;
const uint32_t TOP_MB = 0xfffu;

const uint32_t HV_VECTOR_PAGE = 0xf0u;    // 0xffff0000
const uint32_t HV_UNCACHED_PAGE = 0xe0u;  // 0xfffe0000
const uint32_t DRAM_BASE = 0xc0000000u;
const uint32_t UNCACHED_PAGE_ADDR = 0xfffe0000u;

const uint32_t DOMAIN0_CLIENT = 1u;

}  // namespace

void mmu_init()
{
    cp15_write_control(cp15_read_control() | CR_HIGH_VECTORS);

    // The table walker reads the tables from memory as a bus master, so
    // the descriptors and the table base hold bus addresses. On the target
    // that is the tables' own address (the MMU is off here); natively it
    // is the address that the board resolves back to the arrays.
    const uint32_t hv_table = dma_address(__pagetable_hv);
    for (uint32_t mb = 0; mb < PAGETABLE_MAIN_ENTRIES; mb++) {
        uint32_t entry = 0;
        if (mb >= DEVICE_FIRST_MB && mb < DEVICE_END_MB)
            entry = (mb << 20) | SECTION_DEVICE;
        else if (mb >= DRAM_FIRST_MB && mb < DRAM_END_MB)
            entry = (mb << 20) | SECTION_DRAM;
        else if (mb == TOP_MB)
            entry = hv_table | COARSE_TABLE;
        __pagetable_main[mb] = entry;
    }

    for (uint32_t page = 0; page < PAGETABLE_HV_ENTRIES; page++)
        __pagetable_hv[page] = page == HV_VECTOR_PAGE ? (DRAM_BASE | PAGE_VECTORS_RO) : 0u;
    __pagetable_hv[HV_UNCACHED_PAGE] = UNCACHED_PAGE_ADDR | PAGE_UNCACHED_RW;

    cp15_write_control(cp15_read_control() & ~CR_MMU);
    cp15_write_ttb0(dma_address(__pagetable_main));

    // Nothing cached may survive into the new mapping; the data cache has
    // not been enabled yet, so there is nothing dirty to write back.
    cp15_flush_dcache();
    cp15_invalidate_dtlb();

    cp15_write_domain_access(DOMAIN0_CLIENT);
    cp15_write_control((cp15_read_control() & ~CR_S) | CR_R);

    // Code and data keep their addresses: DRAM is mapped one to one.
    cp15_write_control(cp15_read_control() | CR_MMU);
}
