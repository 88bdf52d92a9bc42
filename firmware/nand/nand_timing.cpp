// Controller timing: the record's 23 nanosecond values in core-clock cycles,
// packed four to a register, most significant byte first.
#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_db.h"
#include "firmware/nand/nand_priv.h"

#define NAND_TIMING_SLOTS 23

// Slots whose register field counts one cycle less than the value.
static uint32_t minus_one(uint32_t slot)
{
    return (slot == 10 || slot == 14 || slot == 15 || slot == 16 || slot == 21 || slot == 22) ? 1 : 0;
}

void nand_calc_timing(const nand_db_entry* rec, uint32_t timing[6])
{
    uint32_t b[NAND_TIMING_SLOTS];
    for (uint32_t s = 0; s < NAND_TIMING_SLOTS; s++)
        b[s] = flash_timing(minus_one(s), rec->timing_ns[s]) & 0xffu;

    for (uint32_t r = 0; r < 5; r++)
        timing[r] = (b[4 * r] << 24) | (b[4 * r + 1] << 16) | (b[4 * r + 2] << 8) | b[4 * r + 3];
    // NAND_TIM5 has three fields; its top byte stays 0.
    timing[5] = (b[20] << 16) | (b[21] << 8) | b[22];
}

void nand_load_timing()
{
    static const uint32_t regs[6] = {NAND_TIM0, NAND_TIM1, NAND_TIM2, NAND_TIM3, NAND_TIM4, NAND_TIM5};
    for (int r = 0; r < 6; r++)
        writel(regs[r], flnand.timing[r]);
}

int nand_set_timing()
{
    nand_calc_timing(nand_record_in_use(), flnand.timing);
    nand_load_timing();
    return 0;
}
