// Helpers shared by the NAND driver's own source files; nothing outside the
// driver includes this.
#pragma once

#include <stdint.h>

#include "firmware/nand/nand.h"

// Every poll of the driver gives up after this many passes. A healthy chip
// and controller finish the longest transfer of the driver (64 pages
// programmed in one call) in well under a tenth of that; a chip that never
// answers must end in a reported failure, not in a hang at start-up.
#define NAND_POLL_LIMIT 2000000u

// The built-in profile (2048-byte pages, 64 pages a block, 1024 blocks).
extern const nand_db_entry nand_builtin_profile;

// The record whose per-chip settings the data operations follow: the listed
// record nand_db_id names, or the built-in profile.
const nand_db_entry* nand_record_in_use();

// 1 when pages are programmed and read with the hardware ECC.
int nand_ecc_enabled();

// Passes a poll may take: NAND_POLL_LIMIT, for every poll alike.
uint32_t nand_poll_budget();
// A poll ran out: returns -1 for the caller to pass on.
int nand_poll_expired();

// Polls until (readl(reg) & bit) is set; 0, or -1 when the budget runs out.
int nand_wait_bit(uint32_t reg, uint32_t bit);

// A command: NAND_CMD = word, wait for NAND_DONE, clear it. 0 or -1.
int nand_command(uint32_t word);

// NAND_CMD_READ_STATUS as a command; -1 when the chip reports a failed
// program or erase (or the command times out), else 0.
int nand_read_status();

// Refuses page/spare requests that leave the block or have no buffer:
// prints "ERR: parameter error in <name>()" and returns -1.
int nand_check_args(const char* name, uint32_t page, uint32_t count, const void* buf);

// The six timing words of a record for the current core clock.
void nand_calc_timing(const nand_db_entry* rec, uint32_t timing[6]);
// Loads flnand.timing into NAND_TIM0..NAND_TIM5.
void nand_load_timing();

// The write-protect line: raised around every erase and program only.
void nand_wp_release();
void nand_wp_assert();

// Lays out partition ids 0 to 14 in blocks from the compiled-in sizes.
void nand_layout_partitions();

// Ends a transfer: the done and status flags of the controller and of DMA
// channel 0 written 0, in the order the hardware wants.
void nand_clear_transfer();
