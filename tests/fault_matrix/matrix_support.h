// Helpers of the fault matrix: a small packed image set, one programming
// run of a board natively or emulated, and the promises every run must keep,
// checked on the flash through the host's own reader (never the
// firmware's).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "host/flash_reader.h"
#include "host/pack.h"
#include "host/summary.h"

namespace fault_matrix {

// The images of one packed file, as the programmer should write them.
struct ImageSet {
    std::vector<uint8_t> packed;
    std::map<int, std::vector<uint8_t>> payloads;  // by partition id; bst: variant 0
    std::map<int, uint32_t> embedded;              // header + payload bytes, as the record counts them
    std::map<int, uint32_t> flags;
    bool available = false;  // false without the programmer's ARM image
};

// bst (1500 bytes), bld (two blocks of the default chip, the second
// partly), hal (5000 bytes) and pri (six blocks, the last partly), behind
// the programmer's ARM image. With spare_data, bld carries each page's 64
// spare bytes behind its 2048 main bytes (header flag bit 3); pri_bytes sets
// pri's length.
const ImageSet& small_set(bool spare_data = false, uint32_t pri_bytes = 700000);

// The sample set's packed file (24 MB of images) with its payloads.
const ImageSet& sample_set();

// Plain images of the given payloads (by partition id; bst: one variant)
// behind the programmer's ARM image.
ImageSet pack_payloads(const std::map<int, std::vector<uint8_t>>& payloads);

struct BoardRun {
    std::unique_ptr<sim::Board> board;
    host::ResultRecord record;
    std::string console;        // as the UART sent it
    std::string stop;           // "breakpoint", "time_limit", ... (native: breakpoint or not)
    std::vector<uint64_t> pre;  // fingerprint of every block before the run
};

// The board of a board file's text (the test fails when it does not parse).
sim::BoardConfig board_config(const std::string& board_json);

// Programs a fresh board natively (once per test: the firmware's globals are
// put back to their load-time values between tests only) or emulated.
BoardRun run_native(const sim::BoardConfig& config, const ImageSet& set);
BoardRun run_emulated(const sim::BoardConfig& config, const ImageSet& set);

// What a native and an emulated run must leave alike: the console, the
// result record and every block's contents.
struct Outcome {
    std::string console;
    std::vector<uint8_t> record;
    std::vector<uint64_t> blocks;
};
Outcome outcome_of(BoardRun& run);
// The two runs' outcomes alike, as gtest failures.
void expect_alike(const Outcome& native, const Outcome& emulated);

uint32_t result_code(const BoardRun& run, int id);
uint32_t result_length(const BoardRun& run, int id);

// FNV-1a of every raw page of a block, read through the host's reader.
uint64_t block_fingerprint(host::FlashReader& reader, uint32_t block);

// The whole dump of the board, for a byte-for-byte comparison.
std::string dump_of(const sim::Board& board);

// The promises of every run, checked as gtest failures:
//   - a partition reported as success holds exactly its payload, read raw
//     (the firmware never corrects a page, so no flipped bit may stay in
//     one), padded with 0xff, and its table entry describes it;
//   - no block changes outside the programmed partitions' ranges, the ptb
//     range and the two bad block table blocks (after a failed table write,
//     the two blocks the copies take); those table blocks lie in no
//     partition and the ranges stay inside the device and apart.
void check_promises(BoardRun& run, const ImageSet& set);

// Console bytes without the carriage returns.
std::string plain(const std::string& console);

}  // namespace fault_matrix
