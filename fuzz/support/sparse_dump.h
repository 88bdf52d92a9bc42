// A compact form of arbitrary flash contents for fuzz inputs: short inputs
// reach any page of a chip, where a raw dump would have to run up to it.
//
//   byte 0             bits 0-1: number of factory-bad blocks that follow;
//                      bit 2: the target's choice of part (chip_of)
//   per bad block      u16 block (little-endian, modulo the chip's blocks);
//                      the model fails every program and erase there
//   then, repeated     u16 block, u8 page, u16 offset, u8 length, bytes:
//                      the bytes land at that offset of the raw page (main,
//                      then spare; page and offset modulo the chip's), cut at
//                      the page end; the rest of a touched page reads 0xff
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/board.h"

struct SparseDump {
    std::vector<uint32_t> factory_bad;
    // Chip page number (block x pages per block + page): main then spare.
    std::map<uint32_t, std::vector<uint8_t>> pages;
};

// The part an input asks for: bit 2 of byte 0 picks the large-page part of
// the default board (128 MB, 1024 blocks of 64 pages of 2048 + 64 bytes),
// else a small-page part (16 MB, 1024 blocks of 32 pages of 512 + 16 bytes)
// whose runs are faster. Record names, for BoardConfig::nand.chip.
const char* chip_of(const uint8_t* data, size_t size);

// Reads the form above for a chip of that part; any input is valid.
SparseDump decode_sparse_dump(const uint8_t* data, size_t size, const sim::ChipModelSpec& part);

// Adds the factory-bad blocks to a board's config (before the board is made).
void add_factory_bad(sim::BoardConfig& config, const SparseDump& dump);

// Stores the pages on chip 0 of the board, each as one program, as a dump
// would leave them.
void store_pages(sim::Board& board, const SparseDump& dump);

// A fresh board of the input's part holding the input's flash (factory-bad
// blocks and pages), on which fn runs as run_firmware runs it; then check
// looks at the board as the run left it (the firmware's globals still hold
// the run's values). A normal bring-up of these parts takes well under a
// second of board time, so the board's time limit is two seconds: a stuck
// poll ends the input quickly.
void run_on_sparse_flash(const uint8_t* data, size_t size, void (*fn)(void*), void (*check)(const sim::Board&));
