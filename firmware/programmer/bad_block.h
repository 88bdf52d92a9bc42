// Spare-area layout, bad-block markers and marking, and the helpers over the
// spare bytes that carry user data ("free ranges").
#pragma once

#include <stdint.h>

// Bad-block answers, shared by the marker test, the query and the table.
#define NAND_BB_GOOD 0     // usable
#define NAND_BB_INITIAL 1  // factory bad: marker on page 0 or 1, or unreadable
#define NAND_BB_LATE 2     // worn: marker on page 2 or 3

// Marker byte within a page's spare area: 5 on 512-byte pages, 0 otherwise.
#define NAND_BB_MARKER_OFFSET_512 5u
#define NAND_BB_MARKER_OFFSET 0u

// One run of spare bytes that carries user data. A length of 0 ends a table.
struct oobfree_range {
    uint32_t offset;  // into the page's spare area
    uint32_t length;  // bytes
};

// 10 user bytes per 512-byte page, 40 per 2048-byte page.
extern const oobfree_range oobfree_512[3];
extern const oobfree_range oobfree_2048[9];

// Marker test of pages 0..3; reads the device, never the table.
int _nand_is_bad_block(uint32_t block);

// The table's answer when a table is in use, else the marker test.
int nand_is_bad_block(uint32_t block);

// Marks pages 2 and 3 of the block worn and verifies each; records the block
// as worn in the table when one is in use. 0, or a negative result.
int nand_mark_bad_block(uint32_t block);

// Number of free ranges whose bytes differ between spare images a and b;
// -1 for a page size other than 512 or 2048.
int memcmp_oob(const uint8_t* a, const uint8_t* b, uint32_t page_size);

// Fills len bytes of spare with 0xff and lays consecutive bytes of src into
// the free ranges of the page size. 0, or -1 (nothing written) for a page
// size other than 512 or 2048.
int nand_fill_oob(const uint8_t* src, uint8_t* spare, uint32_t page_size, uint32_t len);
