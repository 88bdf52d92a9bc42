// The translation tables of the native build. The target's linker script
// places them in DRAM behind the stacks; natively there is no link map, so
// they are arrays with the alignment that the translation table base and
// the coarse descriptor require. The program is linked non-PIE, so their
// addresses fit the 32-bit table base and descriptors, and tests can read
// every entry here.
#include "firmware/src/bld/mmu.h"

alignas(0x4000) uint32_t __pagetable_main[PAGETABLE_MAIN_ENTRIES];
alignas(0x400) uint32_t __pagetable_hv[PAGETABLE_HV_ENTRIES];
