// The program's image table and its result record. The table carries the
// compiled-in settings so that a packer (or a person with a hex dump) finds
// them in the program file; a packer fills in begin and end.
#include "firmware/programmer/image_table.h"
#include "firmware/arch/io.h"
#include "firmware/programmer/flprog.h"

__attribute__((section(".flashkiln_image_table"), used)) fw_image_table __END_FIRMWARE_IMAGE__ = {
    {},  // begin: filled by the packer
    {},  // end: filled by the packer
    FLPROG_META_MAGIC,
    // size: bst, ptb, bld, hal, pba, pri, sec, bak, rmd, rom, dsp, lnx, swp,
    // add, adc, raw, stg2, stg, prf, cal
    {0x800u,    0x40000u, 0x40000u, 0x40000u, 0u, 0x1400000u, 0u, 0u, 0u,       0x1a00000u,
     0x480000u, 0u,       0u,       0u,       0u, 0x600000u,  0u, 0u, 0x40000u, 0x80000u},
    {1000u, 1000u, 1000u, 1000u, 1000u},  // zone blocks: prf, cal, raw, stg, stg2
    {24u, 24u, 24u, 24u, 24u},            // reserved per zone: raw, stg2, stg, prf, cal
    {24u, 24u, 24u, 5u, 5u},              // minimum reserved: raw, stg2, stg, prf, cal
    {16u, 16u, 16u, 0u, 0u},              // trlb: raw, stg2, stg, prf, cal
    FLPROG_DEFAULT_CMDLINE,
    "",
};

prog_result_t* prog_result()
{
    return static_cast<prog_result_t*>(dram_ptr(FLPROG_RESULT_ADDR));
}

uint32_t flprog_result_word(uint32_t embedded_len, int code)
{
    const uint32_t magnitude = code < 0 ? 0u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code);
    return (embedded_len & 0x00ffffffu) | (magnitude << 24);
}
