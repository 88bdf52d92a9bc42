// The SD/MMC driver's state, its time base on timer 3, the bounded register
// waits and the command layer.
#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/timer.h"
#include "firmware/peripherals/uart.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sdmmc_priv.h"
#include "firmware/sdmmc/sdmmc_regs.h"

// Reaches the controller's registers through sd_base, so changing it moves the whole layer to
// another controller. A command first waits for a free CMD line, is then issued and polled, and
// has its own status bits cleared before the result is returned. Waits and commands all restart
// the one timer 3, so a measurement is lost as soon as another wait or command begins. Response
// bits and capacity are taken from the shared card record.
uint32_t sd_base = SDMMC_BASE_0;
// Each MMC attempt takes this address and adds 1. It starts at 1 because sdmmc_attempt treats an
// address of 0 as one still to be read from the card's response.
uint32_t G_bld_mmc_rca = 1;
uint32_t sector_mode;
alignas(32) sdmmc_card card;
uint32_t sdmmc_dat_stuck;
alignas(1024) uint8_t safe_buf[1024];

uint32_t sd_readl(uint32_t offset)
{
    return readl(sd_base + offset);
}
uint16_t sd_readw(uint32_t offset)
{
    return readw(sd_base + offset);
}
uint8_t sd_readb(uint32_t offset)
{
    return readb(sd_base + offset);
}
void sd_writel(uint32_t offset, uint32_t v)
{
    writel(sd_base + offset, v);
}
void sd_writew(uint32_t offset, uint16_t v)
{
    writew(sd_base + offset, v);
}
void sd_writeb(uint32_t offset, uint8_t v)
{
    writeb(sd_base + offset, v);
}

// Stops the timer before loading it, then lets it run down from 0xffffffff; the returned count is
// the start value for the elapsed functions.
uint32_t sdmmc_timer_start()
{
    writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) & ~TIMER3_CTRL_FIELD);
    writel(TIMER3_COUNT_REG, 0xffffffffu);
    writel(TIMER3_RELOAD_REG, 0xffffffffu);
    writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) | (TIMER_CTRL_RUN << 8));
    return readl(TIMER3_COUNT_REG);
}

uint32_t sdmmc_timer_ticks_per_ms()
{
    const uint32_t per_ms = get_apb_bus_freq_hz() / 1000u;
    // A bus clock below 1 kHz would give 0 here and a division by zero in sdmmc_timer_elapsed_ms.
    return per_ms != 0 ? per_ms : 1u;
}

uint32_t sdmmc_timer_elapsed_ticks(uint32_t start)
{
    // The timer counts down, so start comes first: 0xffffffff - 0xfffffff0 = 15 ticks.
    return start - readl(TIMER3_COUNT_REG);
}

uint32_t sdmmc_timer_elapsed_ms(uint32_t start)
{
    const uint32_t ticks = sdmmc_timer_elapsed_ticks(start);
    return ticks / sdmmc_timer_ticks_per_ms();
}

static int sdmmc_wait_timeout(uint32_t offset)
{
    uart_putstr("sdmmc_wait( 0x");
    uart_puthex(sd_base + offset);
    uart_putstr(" ) timeout\r\n");
    return -1;
}

// The register is tested before the time, so a condition that already holds succeeds even with a
// bound of 0. Bits of want outside mask would make a match impossible.
int sdmmc_wait_reg32(uint32_t offset, uint32_t mask, uint32_t want, uint32_t timeout_ms)
{
    const uint32_t start = sdmmc_timer_start();
    for (;;) {
        if ((sd_readl(offset) & mask) == want)
            return 0;
        if (sdmmc_timer_elapsed_ms(start) >= timeout_ms)
            return sdmmc_wait_timeout(offset);
    }
}

int sdmmc_wait_reg16(uint32_t offset, uint16_t mask, uint16_t want, uint32_t timeout_ms)
{
    const uint32_t start = sdmmc_timer_start();
    for (;;) {
        if ((sd_readw(offset) & mask) == want)
            return 0;
        if (sdmmc_timer_elapsed_ms(start) >= timeout_ms)
            return sdmmc_wait_timeout(offset);
    }
}

int sdmmc_wait_reg8(uint32_t offset, uint8_t mask, uint8_t want, uint32_t timeout_ms)
{
    const uint32_t start = sdmmc_timer_start();
    for (;;) {
        if ((sd_readb(offset) & mask) == want)
            return 0;
        if (sdmmc_timer_elapsed_ms(start) >= timeout_ms)
            return sdmmc_wait_timeout(offset);
    }
}

int sdmmc_reset_line(uint8_t line)
{
    sd_writeb(SD_RESET_OFFSET, line);
    const uint32_t inhibit = line == SD_RESET_CMD ? SD_STA_CMD_INHIBIT_CMD : SD_STA_CMD_INHIBIT_DAT;
    const uint32_t bound = line == SD_RESET_CMD ? SDMMC_WAIT_CMD_LINE_MS : SDMMC_WAIT_DAT_LINE_MS;
    // The end of the reset is judged by the line's inhibit bit in the status register, not by the
    // reset register.
    return sdmmc_wait_reg32(SD_STA_OFFSET, inhibit, 0, bound);
}

void sdmmc_set_fio(uint32_t slot)
{
    if (slot == SDMMC_SLOT_SDIO)
        writel(FIO_CTRL, readl(FIO_CTRL) | 0x1u);
    else if (slot == SDMMC_SLOT_SD || slot == SDMMC_SLOT_SD2)
        writel(FIO_CTRL, readl(FIO_CTRL) & ~0x1u);
    writel(FIO_DMA_CTRL, readl(FIO_DMA_CTRL) | FIO_DMA_CTRL_SD_BITS);
}

// Status bits are cleared by writing them back as ones. Only the bits just read are written, so
// one that rises in between survives. The error status is returned because it is gone from the
// register afterwards.
uint16_t sdmmc_clear_status()
{
    const uint16_t e = sd_readw(SD_EIS_OFFSET);
    const uint16_t n = sd_readw(SD_NIS_OFFSET);
    sd_writew(SD_NIS_OFFSET, n);
    sd_writew(SD_EIS_OFFSET, e);
    return e;
}

// Called before a transfer is started: a completion left from an earlier one would end
// sdmmc_wait_transfer_done at once.
void sdmmc_clear_stale_transfer_status()
{
    sd_writew(SD_NIS_OFFSET, SD_NIS_XFR_DONE | SD_NIS_DMA);
}

// Completion, error and time-out all return alike; the caller learns the outcome from the transfer
// wait and the error status.
void sdmmc_wait_command_done()
{
    const uint32_t start = sdmmc_timer_start();
    while (!(sd_readw(SD_NIS_OFFSET) & SD_NIS_CMD_DONE) && sd_readw(SD_EIS_OFFSET) == 0) {
        if (sdmmc_timer_elapsed_ms(start) >= SDMMC_WAIT_CMD_LINE_MS)
            return;
    }
}

bool sdmmc_wait_transfer_done()
{
    const uint32_t start = sdmmc_timer_start();
    for (;;) {
        // Completion is tested before errors, so true does not rule out an error;
        // sdmmc_read_ext_csd checks the error status as well.
        if (sd_readw(SD_NIS_OFFSET) & SD_NIS_XFR_DONE)
            return true;
        if (sd_readw(SD_EIS_OFFSET) != 0 || sdmmc_timer_elapsed_ms(start) > SDMMC_XFER_TIMEOUT_MS - 1u)
            return false;
    }
}

int sdmmc_command(uint16_t cmd, uint32_t arg, uint32_t timeout_ms)
{
    // A CMD line that never frees up is reported like a command that never
    // completes.
    if (sdmmc_wait_reg32(SD_STA_OFFSET, SD_STA_CMD_INHIBIT_CMD, 0, SDMMC_WAIT_CMD_LINE_MS) < 0) {
        uart_putstr("sdmmc_command( 0x");
        uart_puthex(cmd);
        uart_putstr(" ) timeout\r\n");
        return -1;
    }

    sd_writel(SD_ARG_OFFSET, arg);
    // Writing the command register issues the command, so the argument has to be in place first.
    sd_writew(SD_CMD_OFFSET, cmd);
    const uint32_t start = sdmmc_timer_start();

    uint16_t n = 0;
    int result = 0;
    for (;;) {
        n = sd_readw(SD_NIS_OFFSET);
        const uint16_t err = sd_readw(SD_EIS_OFFSET);
        // Time is judged before the status just read: a completion first seen at or after the
        // bound still counts as a time-out.
        if (sdmmc_timer_elapsed_ms(start) >= timeout_ms) {
            result = -1;
            break;
        }
        if ((n & SD_NIS_CMD_DONE) || err != 0 || (n & SD_NIS_ERROR))
            break;
    }

    // Only the command's own bits are cleared: the end of an R1b command's
    // busy signal (transfer complete) may already be there, and its waiter
    // needs it.
    const uint16_t e = sd_readw(SD_EIS_OFFSET);
    sd_writew(SD_NIS_OFFSET, n & (SD_NIS_CMD_DONE | SD_NIS_ERROR));
    sd_writew(SD_EIS_OFFSET, e);
    if (result < 0) {
        uart_putstr("sdmmc_command( 0x");
        uart_puthex(cmd);
        uart_putstr(" ) timeout\r\n");
    }

    // An error status outranks a time-out, turning -1 into -2. The CMD line is reset so that the
    // next command does not find it still inhibited.
    if (e != 0 || (n & SD_NIS_ERROR)) {
        sdmmc_reset_line(SD_RESET_CMD);
        uart_putstr("sdmmc_command( 0x");
        uart_puthex(cmd);
        uart_putstr(" ) [ 0x");
        uart_puthex(e);
        uart_putstr(" , 0x");
        uart_puthex(n);
        uart_putstr(" ] failed\r\n");
        return -2;
    }
    return result;
}

// A field may span two words. For start 62, len 12, index is 2 and shift 30: two bits come from
// resp[2], the other ten from resp[1] shifted left by 2.
uint32_t sdmmc_resp_bits(int start, int len)
{
    const int index = 3 - start / 32;
    const int shift = start % 32;
    uint32_t bits = card.resp[index] >> shift;
    // With len at most 32 this holds only for a nonzero shift, so the left shift stays below 32.
    if (shift + len > 32 && index > 0)
        bits |= card.resp[index - 1] << (32 - shift);
    // Shifting a 32-bit value by 32 is undefined, hence the separate mask for full words.
    const uint32_t mask = len >= 32 ? 0xffffffffu : (1u << len) - 1u;
    return bits & mask;
}

uint32_t sdmmc_get_total_sectors()
{
    // Bytes to 512-byte sectors: a capacity of 524288 gives 1024.
    return static_cast<uint32_t>(card.capacity >> 9);
}
