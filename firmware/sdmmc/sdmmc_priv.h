// Inside the SD/MMC driver: the timer-3 time base, the bounded register
// waits and the shared flash I/O bits.
#pragma once

#include <stdint.h>

// Bounds of the waits on the controller and the card, in milliseconds of
// the timer-3 time base. A dead controller, a missing card or a card stuck
// busy ends the wait with a message and a negative result instead of a hang.
// Every bound stays below the time one measurement can span: 2^32 counts of
// timer 3, about 39 s at the 108 MHz APB clock.
#define SDMMC_WAIT_CMD_LINE_MS 1000u     // CMD inhibit; command completion before a transfer
#define SDMMC_WAIT_DAT_LINE_MS 5000u     // DAT inhibit: covers a card's write busy time
#define SDMMC_WAIT_RESET_MS 1000u        // software reset
#define SDMMC_WAIT_CLOCK_MS 1000u        // internal clock stable
#define SDMMC_WAIT_PROGRAMMING_MS 5000u  // CMD13 polls while the card programs
#define SDMMC_WAIT_ERASE_MS 30000u       // end of the erase's busy signal
#define SDMMC_XFER_TIMEOUT_MS 5000u      // data phase of a transfer

// Timer 3: zeroes its control field, loads 0xffffffff and runs it; the
// result is the count at the start. Every measurement restarts the timer.
uint32_t sdmmc_timer_start();
// Milliseconds since start on the running count (no restart).
uint32_t sdmmc_timer_elapsed_ms(uint32_t start);
// Timer-3 ticks since start.
uint32_t sdmmc_timer_elapsed_ticks(uint32_t start);
// Timer-3 ticks in one millisecond, from the APB clock of now.
uint32_t sdmmc_timer_ticks_per_ms();

// Polls until (register & mask) == want, for at most timeout_ms (a fresh
// measurement). 0, or -1 after "sdmmc_wait( 0x<register> ) timeout".
int sdmmc_wait_reg32(uint32_t offset, uint32_t mask, uint32_t want, uint32_t timeout_ms);
int sdmmc_wait_reg16(uint32_t offset, uint16_t mask, uint16_t want, uint32_t timeout_ms);
int sdmmc_wait_reg8(uint32_t offset, uint8_t mask, uint8_t want, uint32_t timeout_ms);

// Software reset of the CMD (SD_RESET_CMD) or DAT (SD_RESET_DAT) line and
// the wait for its inhibit bit; 0 or -1.
int sdmmc_reset_line(uint8_t line);

// FIO_CTRL bit 0 by slot code, FIO_DMA_CTRL bits 28-29 set.
void sdmmc_set_fio(uint32_t slot);

// Register access on the selected controller.
uint32_t sd_readl(uint32_t offset);
uint16_t sd_readw(uint32_t offset);
uint8_t sd_readb(uint32_t offset);
void sd_writel(uint32_t offset, uint32_t v);
void sd_writew(uint32_t offset, uint16_t v);
void sd_writeb(uint32_t offset, uint8_t v);

// Reads both interrupt status registers and writes them back (clearing
// them); returns the error status read.
uint16_t sdmmc_clear_status();

// Once both lines are free nothing runs on them: a transfer complete or DMA
// interrupt still set is an earlier command's (the end of an R1b busy that
// nobody waited for) and is cleared, so that the data command about to
// start ends its wait on its own completion only.
void sdmmc_clear_stale_transfer_status();

// The command phase of a data command: until command completion or an
// error, for at most SDMMC_WAIT_CMD_LINE_MS. The status is left for the
// caller to read and clear.
void sdmmc_wait_command_done();
// The data phase: true once the transfer completes, false on an error or
// after SDMMC_XFER_TIMEOUT_MS (a fresh measurement).
bool sdmmc_wait_transfer_done();
