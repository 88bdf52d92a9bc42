// The SD/MMC host driver: the command layer, card identification and
// set-up, DMA sector transfers and the card erase. One card at a time, by
// polling; time-outs count milliseconds on timer 3, which the driver runs
// itself.
#pragma once

#include <stdint.h>

// The card that sdmmc_init worked on last.
struct sdmmc_card {
    uint32_t hcs;         // host announces high capacity (ACMD41 argument bit 30)
    uint32_t rca;         // relative card address (16 bits used)
    uint32_t ocr;         // ACMD41 / CMD1 argument
    uint32_t ccs;         // high-capacity SD card: version 2.0 CSD decoding
    uint32_t resp[4];     // CSD, resp[0] = bits 127-96 ... resp[3] = bits 31-0
    uint64_t capacity;    // bytes
    uint32_t clock;       // SD clock for data transfer, Hz
    uint8_t attempt;      // current attempt, 0 to 3
    uint8_t is_mmc;       // the MMC branch of identification ran
    uint32_t slot;        // slot code
    uint8_t spec_vers;    // CSD bits 125-122
    uint8_t read_bl_len;  // CSD bits 83-80
    uint32_t c_size;      // CSD bits 73-62 (version 1) or 69-48 (version 2.0)
    uint8_t c_size_mult;  // CSD bits 49-47 (version 1)
    // Whole cache lines: its invalidation after the DMA read must not
    // discard a neighbour's data.
    alignas(32) uint8_t ext_csd[512];
};

extern uint32_t sd_base;
extern uint32_t G_bld_mmc_rca;
extern uint32_t sector_mode;  // 1: block addressing, 0: byte addressing
extern sdmmc_card card;
// 1 once the card has kept its data line busy through a transfer's bound
// and the line reset after it: its transfers fail at once from then on,
// rather than each paying those bounds again, until sdmmc_init sets a card
// up anew.
extern uint32_t sdmmc_dat_stuck;
// 1 KB aligned, so its 512-byte halves never straddle a 512 KB DMA region.
extern uint8_t safe_buf[1024];

// Result: 0, -1 on a time-out, -2 on an error status.
int sdmmc_command(uint16_t cmd, uint32_t arg, uint32_t timeout_ms);
// slot: 3, 11 or 4; kind 0 probes the card. 0, -1 for another slot code,
// else the failing step's result after the fourth failed attempt.
int sdmmc_init(int slot, uint32_t kind);
uint32_t sdmmc_get_total_sectors();
// Bits start .. start + len - 1 of the 128-bit resp (resp[3] least
// significant); start 0..127, len 1..32.
uint32_t sdmmc_resp_bits(int start, int len);

// 0, or -1 for the first failing piece; -1 at once, touching nothing,
// while sdmmc_dat_stuck is set.
int sdmmc_write_sector(uint32_t sector, int count, const void* buf);
int sdmmc_read_sector(uint32_t sector, int count, void* buf);
// The last command's result, or -1 for a range beyond the card.
int sdmmc_erase_sector(uint32_t start, uint32_t count);
int __sdmmc_erase_sector(uint32_t start, uint32_t count);

// Splitting layer and one-transfer cores (count 1 or more within one
// 512 KB region for the cores).
int sdmmc_write_sector_DMA(uint32_t sector, int count, const void* buf);
int sdmmc_read_sector_DMA(uint32_t sector, int count, void* buf);
int _sdmmc_write_sector_DMA(uint32_t sector, int count, const void* buf);
int _sdmmc_read_sector_DMA(uint32_t sector, int count, void* buf);
