// Bad block tables: two bits per block in RAM, and a main and a mirror copy
// in flash near the end of the first chip, each recognised by a signature
// and a version byte in the spare area of its block's first page.
#pragma once

#include <stdint.h>

#include "firmware/programmer/bad_block.h"

// RAM table: 2 bits per block, blocks 0..8191. Block b: byte b / 4,
// bits 2 * (b % 4) and up. Codes: 0 good, 1 and 2 worn, 3 factory bad.
#define BBT_SIZE 2048u
#define BBT_MAX_BLOCKS (BBT_SIZE * 4u)
#define BBT_CODE_GOOD 0u
#define BBT_CODE_WORN 1u
#define BBT_CODE_WORN2 2u
#define BBT_CODE_FACTORY 3u

// Descriptor option: the table carries a version byte.
#define NAND_BBT_VERSION 0x100u

#define BBT_SEARCH_LIMIT 128u

// Describes one flash copy of the table.
struct __attribute__((packed)) nand_bbt_descr {
    uint32_t options;        // NAND_BBT_VERSION: a version byte is kept
    int32_t block;           // block that holds this copy, -1 = none known
    uint8_t pattern_offset;  // spare offset of the signature
    uint8_t version_offset;  // spare offset of the version byte
    uint8_t version;         // wraps from 255 to 0
    uint8_t pattern_length;
    uint8_t search_limit;    // blocks examined by a search or a placement
    const uint8_t* pattern;
};

extern uint8_t bbt[BBT_SIZE];
extern nand_bbt_descr bbt_main_descr;
extern nand_bbt_descr bbt_mirror_descr;
extern const uint8_t bbt_pattern[4];     // "Bbt0"
extern const uint8_t mirror_pattern[4];  // "1tbB"

// -1 not yet determined, 0 no table in use (also during a rebuild), 1 in use.
extern int32_t BBT_EXIST;

// Rebuilds the RAM table from the markers of the first chip and writes both
// flash copies. 0, or the first negative table-write result.
int nand_scan_bbt();

// 1 when a table is in use; on the first call looks for flash tables.
int nand_has_bbt();

// The block's answer from the RAM table (NAND_BB_*); no flash access.
int nand_isbad_bbt(uint32_t block);

// flags & 2: mark `bad` worn; else bad != 0: mark `bad` factory bad; else
// mark `good` good. Then rewrites both copies with a new version.
int nand_update_bbt(uint32_t bad, uint32_t good, uint32_t flags);

// Prints every block of the first chip that is not good.
int nand_show_bbt();

// Erases the blocks that hold the flash copies.
int nand_erase_bbt();

// The module's steps, callable on their own.
int search_bbt(nand_bbt_descr* td);                          // 1 found, 0 not
int read_bbt(nand_bbt_descr* td);                            // 0 / -1
int write_bbt(nand_bbt_descr* td, nand_bbt_descr* other);    // 0 / negative
int bbt_load_or_build();                                     // 0 / negative
