// The program's memory map: builds the translation tables and turns the
// MMU on. Called once by the reset path, with the data cache still off.
#pragma once

#include <stdint.h>

// The tables. The target's linker script places them behind the stacks
// (first level 16 KB aligned, the coarse table for the top megabyte 16 KB
// after it); the native build defines them as aligned arrays.
#define PAGETABLE_MAIN_ENTRIES 4096u
#define PAGETABLE_HV_ENTRIES 256u
extern uint32_t __pagetable_main[];
extern uint32_t __pagetable_hv[];

// System control register bits set up here.
#define CR_MMU 0x0001u
#define CR_S 0x0100u
#define CR_R 0x0200u
#define CR_HIGH_VECTORS 0x2000u

void mmu_init();
