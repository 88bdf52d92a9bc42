// A small firmware program for the runners' SD tests, not part of the
// programmer. It brings up the clocks and the console as the programmer
// does, initialises the SD card of the first slot through the sector-media
// layer, prints the card record and the partition layout, and moves sectors
// every way the driver can (whole and partial sectors, a buffer that
// straddles a 512 KB DMA region, more than one outer step, the zero-fill
// erase), printing a checksum of what it read back. Its native and its
// emulated run are compared byte for byte, console and card.
#include <stdint.h>

#include "firmware/arch/io.h"
#include "console_lines.h"
#include "firmware/hal/util.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "sd_program_start.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sm.h"

namespace {

// Buffers in DRAM far behind the program: one that ends 700 bytes
// past a 512 KB region boundary and one region-aligned run of 1025 sectors.
const uint32_t DEMO_STRADDLE_ADDR = 0xc1000000u - 700u;
const uint32_t DEMO_RUN_ADDR = 0xc1080000u;
const int DEMO_RUN_SECTORS = 1025;
// The last sectors of the run, read back into a buffer of their own.
const uint32_t DEMO_TAIL_ADDR = 0xc1180000u;
const uint32_t DEMO_TAIL_FIRST = 1020;
const int DEMO_TAIL_SECTORS = 5;

// A pattern that differs in every sector and every byte position.
void fill(uint8_t* p, uint32_t len, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1u;
    for (uint32_t i = 0; i < len; i++) {
        x = x * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>(x >> 16);
    }
}

uint32_t checksum(const uint8_t* p, uint32_t len)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < len; i++)
        sum = (sum << 5 | sum >> 27) ^ p[i];
    return sum;
}

void demo_card()
{
    put_dec_line("sector_mode ", sector_mode);
    put_dec_line("rca ", card.rca);
    put_dec_line("clock ", card.clock);
    put_dec_line("is_mmc ", card.is_mmc);
    put_dec_line("total_sectors ", sdmmc_get_total_sectors());
    for (int id = 0; id < PART_NUM; id++) {
        const sm_part* part = sm_get_part(id);
        uart_putstr(g_part_str[id]);
        uart_putstr(" ");
        uart_putdec(part->start_sector);
        uart_putstr(" ");
        uart_putdec(part->sector_count);
        uart_putstr("\r\n");
    }
}

void demo_transfers()
{
    const sm_part* stg = sm_get_part(PART_ID_STG);
    const uint32_t base = stg->start_sector;

    // Three sectors around a region boundary: the middle one goes through
    // the bounce buffer.
    uint8_t* straddle = static_cast<uint8_t*>(dram_ptr(DEMO_STRADDLE_ADDR));
    fill(straddle, 3 * 512, 1);
    put_dec_line("write straddle ", static_cast<uint32_t>(sdmmc_write_sector(base, 3, straddle)));
    fill(straddle, 3 * 512, 0);
    put_dec_line("read straddle ", static_cast<uint32_t>(sdmmc_read_sector(base, 3, straddle)));
    put_hex_line("sum straddle ", checksum(straddle, 3 * 512));

    // More than one outer step; read back the sectors around the step's
    // end. (Reads pause 2 ms per poll on the timer, so the demo keeps them
    // short: the runners compare the whole card anyway.)
    uint8_t* run = static_cast<uint8_t*>(dram_ptr(DEMO_RUN_ADDR));
    fill(run, DEMO_RUN_SECTORS * 512u, 2);
    const uint32_t tail_sum = checksum(run + DEMO_TAIL_FIRST * 512u, DEMO_TAIL_SECTORS * 512u);
    put_dec_line("write run ", static_cast<uint32_t>(sdmmc_write_sector(base + 8, DEMO_RUN_SECTORS, run)));
    uint8_t* tail = static_cast<uint8_t*>(dram_ptr(DEMO_TAIL_ADDR));
    put_dec_line("read tail ",
                 static_cast<uint32_t>(sdmmc_read_sector(base + 8 + DEMO_TAIL_FIRST, DEMO_TAIL_SECTORS, tail)));
    put_dec_line("tail same ", checksum(tail, DEMO_TAIL_SECTORS * 512u) == tail_sum ? 1u : 0u);

    // Byte lengths through the layer: a partial last sector each way.
    fill(run, 1000, 3);
    put_dec_line("sm write 1000 ", static_cast<uint32_t>(sm_write_sector(base + 2000, run, 1000)));
    fill(run, 1000, 0);
    put_dec_line("sm read 1000 ", static_cast<uint32_t>(sm_read_sector(base + 2000, run, 1000)));
    put_hex_line("sum 1000 ", checksum(run, 1000));

    // The zero-fill erase over part of the run, read back across its start.
    put_dec_line("sm erase ", static_cast<uint32_t>(sm_erase_sector(base + 100, 300)));
    put_dec_line("read erased ", static_cast<uint32_t>(sdmmc_read_sector(base + 98, 4, tail)));
    put_hex_line("sum erased ", checksum(tail, 4 * 512u));

    uint8_t param[128];
    put_dec_line("create_parameter ", static_cast<uint32_t>(create_parameter(PART_ID_PRI, param)));
    put_hex_line("param sum ", checksum(param, sizeof(param)));
}

}  // namespace

int main()
{
    const int r = sd_program_start("flashkiln sd demo\r\n");
    put_dec_line("sm_dev_init_flprog ", static_cast<uint32_t>(r));
    if (r == 0) {
        demo_card();
        demo_transfers();
    }
    uart_putstr("end of sd demo\r\n");
    return 0;
}
