// Sector transfers by SDMA, split at 512 KB DMA regions, and the card erase.
#include "firmware/arch/io.h"
#include "firmware/cache/cache.h"
#include "firmware/peripherals/timer.h"
#include "firmware/peripherals/uart.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sdmmc_priv.h"
#include "firmware/sdmmc/sdmmc_regs.h"

#define SDMMC_SECTOR_SIZE 512u
#define SDMMC_REGION_MASK 0xfff80000u  // address bits 31-19: one 512 KB DMA region
#define SDMMC_STEP_SECTORS 1024        // one 512 KB outer step
#define SDMMC_ERASE_CMD_MS 5000u
#define SDMMC_DMA_PAUSE_MS 2u

static bool same_region(uint32_t a, uint32_t b)
{
    return (a & SDMMC_REGION_MASK) == (b & SDMMC_REGION_MASK);
}

static uint32_t data_address(uint32_t sector)
{
    return sector_mode ? sector : sector << 9;
}

// Failure of a core transfer: the message, then both lines reset so that
// the controller takes the next command. A card that still holds its data
// line after the reset is given up: every further transfer would wait out
// the same bounds only to fail.
static int sdmmc_transfer_failed(const char* what, uint16_t e)
{
    uart_putstr(what);
    uart_putstr(" failed (0x");
    uart_puthex(e);
    uart_putstr(")\r\n");
    sdmmc_reset_line(SD_RESET_CMD);
    if (sdmmc_reset_line(SD_RESET_DAT) < 0) {
        sdmmc_dat_stuck = 1;
        uart_putstr("sdmmc: the card keeps its data line busy, no further transfers\r\n");
    }
    return -1;
}

static bool sdmmc_crosses_region(uint32_t addr, int count)
{
    if (same_region(addr, addr + SDMMC_SECTOR_SIZE * static_cast<uint32_t>(count) - 1u))
        return false;
    uart_putstr("WARNING: crosses 512KB DMA boundary!\r\n");
    return true;
}

// Waits for both lines, then starts the data command. false when a line
// stays busy beyond its bound.
static bool sdmmc_start_transfer(uint32_t addr, uint32_t sector, int count, uint16_t mode, uint16_t cmd)
{
    if (sdmmc_wait_reg32(SD_STA_OFFSET, SD_STA_CMD_INHIBIT_CMD, 0, SDMMC_WAIT_CMD_LINE_MS) < 0 ||
        sdmmc_wait_reg32(SD_STA_OFFSET, SD_STA_CMD_INHIBIT_DAT, 0, SDMMC_WAIT_DAT_LINE_MS) < 0)
        return false;
    sdmmc_clear_stale_transfer_status();
    sd_writel(SD_DMA_ADDR_OFFSET, addr);
    sd_writel(SD_ARG_OFFSET, data_address(sector));
    sd_writew(SD_BLK_CNT_OFFSET, count == 1 ? 0 : static_cast<uint16_t>(count));
    sd_writew(SD_XFR_OFFSET, mode);
    sd_writew(SD_CMD_OFFSET, cmd);
    return true;
}

int _sdmmc_write_sector_DMA(uint32_t sector, int count, const void* buf)
{
    const uint32_t addr = dma_address(buf);
    if (sdmmc_crosses_region(addr, count))
        return -1;
    clean_d_cache(buf, SDMMC_SECTOR_SIZE * static_cast<uint32_t>(count));
    if (!sdmmc_start_transfer(addr, sector, count, count == 1 ? SD_XFR_WRITE_SINGLE : SD_XFR_WRITE_MULTI,
                              count == 1 ? SD_CMD_WRITE_SINGLE : SD_CMD_WRITE_MULTI))
        return sdmmc_transfer_failed("sdmmc_write_sector()", sdmmc_clear_status());

    sdmmc_wait_command_done();
    const bool done = sd_readw(SD_EIS_OFFSET) == 0 && sdmmc_wait_transfer_done();
    const uint16_t e = sdmmc_clear_status();
    if (e == 0 && done)
        return 0;
    return sdmmc_transfer_failed("sdmmc_write_sector()", e);
}

int _sdmmc_read_sector_DMA(uint32_t sector, int count, void* buf)
{
    const uint32_t addr = dma_address(buf);
    if (sdmmc_crosses_region(addr, count))
        return -1;
    clean_flush_d_cache(buf, SDMMC_SECTOR_SIZE * static_cast<uint32_t>(count));
    if (!sdmmc_start_transfer(addr, sector, count, count == 1 ? SD_XFR_READ_SINGLE : SD_XFR_READ_MULTI,
                              count == 1 ? SD_CMD_READ_SINGLE : SD_CMD_READ_MULTI))
        return sdmmc_transfer_failed("sdmmc_read_sector()", sdmmc_clear_status());

    sdmmc_wait_command_done();
    bool done = false;
    const uint32_t start = sdmmc_timer_start();
    for (;;) {
        if (sdmmc_timer_elapsed_ms(start) > SDMMC_XFER_TIMEOUT_MS - 1u)
            break;
        const uint16_t n = sd_readw(SD_NIS_OFFSET);
        const uint16_t err = sd_readw(SD_EIS_OFFSET);
        sd_writew(SD_NIS_OFFSET, n);
        if (n & SD_NIS_DMA)
            sd_writel(SD_DMA_ADDR_OFFSET, sd_readl(SD_DMA_ADDR_OFFSET));
        // The pause runs on the transfer's own measurement.
        const uint32_t pause = readl(TIMER3_COUNT_REG);
        while (sdmmc_timer_elapsed_ms(pause) < SDMMC_DMA_PAUSE_MS) {
        }
        if (err != 0)
            break;
        if (n & SD_NIS_XFR_DONE) {
            done = true;
            break;
        }
    }
    const uint16_t e = sdmmc_clear_status();
    if (e == 0 && done)
        return 0;
    return sdmmc_transfer_failed("sdmmc_read_sector()", e);
}

// One sector whose 512 bytes straddle a region boundary, through safe_buf.
static int sdmmc_write_bounced(uint32_t sector, const uint8_t* src)
{
    for (uint32_t i = 0; i < SDMMC_SECTOR_SIZE; i++)
        safe_buf[i] = src[i];
    return _sdmmc_write_sector_DMA(sector, 1, safe_buf);
}

static int sdmmc_read_bounced(uint32_t sector, uint8_t* dst)
{
    const int r = _sdmmc_read_sector_DMA(sector, 1, safe_buf);
    if (r == 0) {
        for (uint32_t i = 0; i < SDMMC_SECTOR_SIZE; i++)
            dst[i] = safe_buf[i];
    }
    return r;
}

static bool sector_straddles(const uint8_t* p)
{
    const uint32_t a = dma_address(p);
    return !same_region(a, a + SDMMC_SECTOR_SIZE - 1u);
}

// The last sector j >= i of a run that stays in the region of sector i.
static int run_end(const uint8_t* buf, int i, int count)
{
    const uint32_t first = dma_address(buf + SDMMC_SECTOR_SIZE * static_cast<uint32_t>(i));
    int j = i;
    while (j + 1 < count &&
           same_region(first, dma_address(buf + SDMMC_SECTOR_SIZE * static_cast<uint32_t>(j + 2)) - 1u))
        j += 1;
    return j;
}

// A core transfer or a bounced sector, in the direction asked for.
static int sdmmc_move_DMA(uint32_t sector, int count, uint8_t* p, bool write)
{
    return write ? _sdmmc_write_sector_DMA(sector, count, p) : _sdmmc_read_sector_DMA(sector, count, p);
}

static int sdmmc_move_bounced(uint32_t sector, uint8_t* p, bool write)
{
    return write ? sdmmc_write_bounced(sector, p) : sdmmc_read_bounced(sector, p);
}

// count sectors split at the 512 KB DMA regions: each run inside one region
// in one transfer, a sector that straddles a boundary through safe_buf. A
// write only reads through p, so the write entry points hand in their const
// buffer.
static int sdmmc_split_DMA(uint32_t sector, int count, uint8_t* p, bool write)
{
    if (count == 1)
        return sector_straddles(p) ? sdmmc_move_bounced(sector, p, write) : sdmmc_move_DMA(sector, 1, p, write);
    if (count <= 0)
        return 0;
    int r = 0;
    int i = 0;
    while (i < count) {
        uint8_t* at = p + SDMMC_SECTOR_SIZE * static_cast<uint32_t>(i);
        if (sector_straddles(at)) {
            r = sdmmc_move_bounced(sector + static_cast<uint32_t>(i), at, write);
            if (r < 0)
                return r;
            i += 1;
            if (i >= count)
                return r;
            at = p + SDMMC_SECTOR_SIZE * static_cast<uint32_t>(i);
        }
        const int j = run_end(p, i, count);
        r = sdmmc_move_DMA(sector + static_cast<uint32_t>(i), j - i + 1, at, write);
        if (r < 0)
            return r;
        i = j + 1;
    }
    return r;
}

int sdmmc_write_sector_DMA(uint32_t sector, int count, const void* buf)
{
    return sdmmc_split_DMA(sector, count, const_cast<uint8_t*>(static_cast<const uint8_t*>(buf)), true);
}

int sdmmc_read_sector_DMA(uint32_t sector, int count, void* buf)
{
    return sdmmc_split_DMA(sector, count, static_cast<uint8_t*>(buf), false);
}

// Outer steps of 512 KB on the card's slot, each split at the DMA regions.
static int sdmmc_step_DMA(uint32_t sector, int count, uint8_t* p, bool write)
{
    if (sdmmc_dat_stuck)
        return -1;
    sdmmc_set_fio(card.slot);
    while (count > SDMMC_STEP_SECTORS) {
        const int r = sdmmc_split_DMA(sector, SDMMC_STEP_SECTORS, p, write);
        if (r < 0)
            return r;
        count -= SDMMC_STEP_SECTORS;
        sector += SDMMC_STEP_SECTORS;
        p += SDMMC_STEP_SECTORS * SDMMC_SECTOR_SIZE;
    }
    return sdmmc_split_DMA(sector, count, p, write);
}

int sdmmc_write_sector(uint32_t sector, int count, const void* buf)
{
    return sdmmc_step_DMA(sector, count, const_cast<uint8_t*>(static_cast<const uint8_t*>(buf)), true);
}

int sdmmc_read_sector(uint32_t sector, int count, void* buf)
{
    return sdmmc_step_DMA(sector, count, static_cast<uint8_t*>(buf), false);
}

int __sdmmc_erase_sector(uint32_t start, uint32_t count)
{
    const uint64_t end = static_cast<uint64_t>(start) + count;
    if (end > card.capacity / SDMMC_SECTOR_SIZE) {
        uart_putstr("sdmmc_erase_sector() wrong argument");
        return -1;
    }
    const uint32_t first = data_address(start);
    const uint32_t last = data_address(static_cast<uint32_t>(end - 1u));
    const uint16_t cmd_start = card.is_mmc ? SD_CMD_ERASE_GROUP_START : SD_CMD_ERASE_START;
    const uint16_t cmd_end = card.is_mmc ? SD_CMD_ERASE_GROUP_END : SD_CMD_ERASE_END;
    sdmmc_set_fio(card.slot);

    int r = sdmmc_command(cmd_start, first, SDMMC_ERASE_CMD_MS);
    if (r < 0)
        return r;
    r = sdmmc_command(cmd_end, last, SDMMC_ERASE_CMD_MS);
    if (r < 0)
        return r;
    r = sdmmc_command(SD_CMD_ERASE, 0, SDMMC_ERASE_CMD_MS);

    // The end of the card's busy signal, bounded: a card stuck busy fails
    // the erase.
    const uint32_t begin = sdmmc_timer_start();
    for (;;) {
        if ((sd_readw(SD_NIS_OFFSET) & SD_NIS_XFR_DONE) || sd_readw(SD_EIS_OFFSET) != 0)
            break;
        if (sdmmc_timer_elapsed_ms(begin) >= SDMMC_WAIT_ERASE_MS) {
            uart_putstr("sdmmc_erase_sector() timeout\r\n");
            if (r == 0)
                r = -1;
            break;
        }
    }
    sdmmc_clear_status();
    return r;
}

int sdmmc_erase_sector(uint32_t start, uint32_t count)
{
    return __sdmmc_erase_sector(start, count);
}
