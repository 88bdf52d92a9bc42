// Register access of the compact clock layer. Every access goes through the
// base-address word, so the whole layer follows the controller if a board
// maps it elsewhere.
#pragma once

#include <stdint.h>

#include "firmware/arch/io.h"

extern uint32_t trv_hal_rct_base_address;

// Offsets in the reset-and-clock controller block.
#define TRV_RCT_SYSTEM_CONFIG 0x34u
#define TRV_RCT_CHIP_RESET 0x68u
#define TRV_RCT_FIO_RESET 0x74u
#define TRV_RCT_COUNTER 0x254u
#define TRV_RCT_PLL_LOCK 0x25cu
#define TRV_RCT_PLL0_FROM_PLL1 0x1d4u
#define TRV_RCT_DIV5_SELECT 0x1c4u
#define TRV_RCT_CLK_OBSERVE 0x1e0u
#define TRV_RCT_HDMI_DIV 0x348u

// Marks a register that a PLL or divider does not have.
#define TRV_NO_REGISTER 0xffffffffu

inline uint32_t trv_rct_read(uint32_t offset) { return readl(trv_hal_rct_base_address + offset); }
inline void trv_rct_write(uint32_t offset, uint32_t v) { writel(trv_hal_rct_base_address + offset, v); }

// Output records travel through the four-word call form as 32-bit bus
// addresses; these turn a record into its word and back (DRAM records
// through the DRAM translation, the program's own globals as they are).
inline uint32_t trv_word_of(const void* p) { return dma_address(p); }
inline void* trv_ptr_of(uint32_t w)
{
    if (w - 0xc0000000u < 0x10000000u)
        return dram_ptr(w);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(w));
}
