// A test image for the cache check of the emulated run, not part of the
// programmer. It brings up the SD card as the SD demo does, then moves one
// sector each way through a copy of the driver's single-sector SDMA
// transfer, once with the driver's cache maintenance and once with it
// deliberately left out: a write whose buffer is not cleaned first, and a
// read whose buffer is not cleaned and invalidated first while the CPU has
// a line of it in the cache. The emulator has no cache, so every transfer
// moves the right bytes; only the check can tell the broken copies apart.
//
// Each buffer gets one word of its own at 0x40, so that each fault is one
// line. The console names each step and the word the CPU read back.
#include <stdint.h>

#include "firmware/arch/io.h"
#include "firmware/cache/cache.h"
#include "console_lines.h"
#include "firmware/hal/util.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "sd_program_start.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sdmmc_priv.h"
#include "firmware/sdmmc/sdmmc_regs.h"
#include "firmware/sdmmc/sm.h"

namespace {

// One buffer per step, in cacheable DRAM far behind the program.
const uint32_t WRITE_KEPT_ADDR = 0xc1200000u;
const uint32_t WRITE_BROKEN_ADDR = 0xc1210000u;
const uint32_t READ_KEPT_ADDR = 0xc1220000u;
const uint32_t READ_BROKEN_ADDR = 0xc1230000u;
const uint32_t WORD_OFFSET = 0x40u;
const uint32_t WORD_KEPT = 0x600dc0deu;
const uint32_t WORD_BROKEN = 0xbadcafe5u;

volatile uint32_t* word_of(uint32_t buffer)
{
    return static_cast<volatile uint32_t*>(dram_ptr(buffer + WORD_OFFSET));
}

// The driver's single-sector transfer without its cache maintenance: the
// command, its completion, the end of the data phase. 0 or the error
// status (0xffff for a line that stays busy or a transfer that never ends).
uint32_t transfer(uint32_t sector, uint32_t buffer, uint16_t mode, uint16_t cmd)
{
    sdmmc_set_fio(card.slot);
    if (sdmmc_wait_reg32(SD_STA_OFFSET, SD_STA_CMD_INHIBIT_CMD | SD_STA_CMD_INHIBIT_DAT, 0, SDMMC_WAIT_DAT_LINE_MS) < 0)
        return 0xffffu;
    sd_writel(SD_DMA_ADDR_OFFSET, dma_address(dram_ptr(buffer)));
    sd_writel(SD_ARG_OFFSET, sector_mode ? sector : sector << 9);
    sd_writew(SD_BLK_CNT_OFFSET, 0);
    sd_writew(SD_XFR_OFFSET, mode);
    sd_writew(SD_CMD_OFFSET, cmd);
    const uint32_t start = sdmmc_timer_start();
    while (!(sd_readw(SD_NIS_OFFSET) & SD_NIS_XFR_DONE) && sd_readw(SD_EIS_OFFSET) == 0) {
        if (sdmmc_timer_elapsed_ms(start) > SDMMC_XFER_TIMEOUT_MS)
            return 0xffffu;
    }
    return sdmmc_clear_status();
}

// The CPU writes the buffer's word (a dirty line), then the card takes the
// buffer, after a clean or without one.
void write_step(const char* label, uint32_t sector, uint32_t buffer, uint32_t word, bool clean)
{
    *word_of(buffer) = word;
    if (clean)
        clean_d_cache(dram_ptr(buffer), 512);
    put_hex_line(label, transfer(sector, buffer, SD_XFR_WRITE_SINGLE, SD_CMD_WRITE_SINGLE));
}

// The CPU reads the buffer's word (a valid line), the card fills the
// buffer, after a clean and invalidate or without one, and the CPU reads
// the word again.
void read_step(const char* label, uint32_t sector, uint32_t buffer, bool invalidate)
{
    put_hex_line("before ", *word_of(buffer));
    if (invalidate)
        clean_flush_d_cache(dram_ptr(buffer), 512);
    put_hex_line(label, transfer(sector, buffer, SD_XFR_READ_SINGLE, SD_CMD_READ_SINGLE));
    put_hex_line("after ", *word_of(buffer));
}

}  // namespace

int main()
{
    const int r = sd_program_start("flashkiln sd broken transfers\r\n");
    put_hex_line("sm_dev_init_flprog ", static_cast<uint32_t>(r));
    if (r == 0) {
        const uint32_t sector = sm_get_part(PART_ID_STG)->start_sector;
        write_step("write with the clean ", sector, WRITE_KEPT_ADDR, WORD_KEPT, true);
        write_step("write without the clean ", sector + 1, WRITE_BROKEN_ADDR, WORD_BROKEN, false);
        read_step("read with the invalidate ", sector, READ_KEPT_ADDR, true);
        read_step("read without the invalidate ", sector + 1, READ_BROKEN_ADDR, false);
    }
    uart_putstr("end of sd broken transfers\r\n");
    return 0;
}
