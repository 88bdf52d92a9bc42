// The NAND side of a board: which part, how many chips, factory-bad
// blocks, injected faults and an optional raw dump to start from. Blocks are
// numbered as the firmware numbers them: across the chips without gaps, chip
// k holding blocks k x blocks_per_chip to (k + 1) x blocks_per_chip - 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A block that leaves the factory marked bad: the bad-block marker byte of
// the given page (0 or 1) is 0x00. Such a block also fails every program and
// erase, so its marker survives a careless driver.
struct NandBadBlock {
    uint32_t block = 0;
    uint32_t page = 0;
};

enum class NandFaultKind {
    program_fail,           // a page or spare program of the page reports status fail, nothing changes
    erase_fail,             // the erase of the block reports status fail, nothing changes
    dma_error,              // a transfer touching the page ends with the error bit, nothing moves
    bit_flip,               // after a program of the page, one stored bit flips
    spare_program_ignored,  // spare programs in the block pass but change nothing
    chip_hang,              // the chip never signals ready again
};

// Where a bit flip lands.
enum class NandArea {
    main,   // offset: byte of the main area
    spare,  // offset: byte of the spare area
    ecc,    // offset: 3 x sector + byte of the stored hardware ECC code
};

struct NandFault {
    NandFaultKind kind = NandFaultKind::program_fail;
    uint32_t block = 0;  // device-wide block
    int32_t page = -1;   // page within the block; -1 = every page
    bool once = false;   // only the first matching operation, else every one
    NandArea area = NandArea::main;  // bit_flip
    uint32_t offset = 0;             // bit_flip
    unsigned bit = 0;                // bit_flip: 0 to 7
    uint32_t chip = 0;               // chip_hang

    static NandFault program_fail(uint32_t block, int32_t page = -1, bool once = false)
    {
        return make(NandFaultKind::program_fail, block, page, once);
    }
    static NandFault erase_fail(uint32_t block, bool once = false)
    {
        return make(NandFaultKind::erase_fail, block, -1, once);
    }
    static NandFault dma_error(uint32_t block, int32_t page = -1, bool once = false)
    {
        return make(NandFaultKind::dma_error, block, page, once);
    }
    static NandFault bit_flip(uint32_t block, uint32_t page, NandArea area, uint32_t offset, unsigned bit,
                              bool once = true)
    {
        NandFault f = make(NandFaultKind::bit_flip, block, static_cast<int32_t>(page), once);
        f.area = area;
        f.offset = offset;
        f.bit = bit;
        return f;
    }
    static NandFault spare_program_ignored(uint32_t block)
    {
        return make(NandFaultKind::spare_program_ignored, block, -1, false);
    }
    static NandFault chip_hang(uint32_t chip)
    {
        NandFault f = make(NandFaultKind::chip_hang, 0, -1, false);
        f.chip = chip;
        return f;
    }

private:
    static NandFault make(NandFaultKind kind, uint32_t block, int32_t page, bool once)
    {
        NandFault f;
        f.kind = kind;
        f.block = block;
        f.page = page;
        f.once = once;
        return f;
    }
};

struct NandConfig {
    // Record name ("k9wag08") or ID ("0xecd35195", first record with that ID).
    // Empty: the part of the firmware's built-in profile (2048-byte pages,
    // 64 pages a block, 1024 blocks, one chip).
    std::string chip;
    // Chips on the board, 1 up to the record's chip count; 0: the record's.
    uint32_t chip_count = 0;
    std::vector<NandBadBlock> factory_bad;
    std::vector<NandFault> faults;
    // Path of a raw dump file to start from (each page's main bytes, then its
    // spare bytes, chip after chip); empty: every page erased. A shorter dump
    // leaves the rest erased. (Dump contents already in memory go in through
    // FlashIo::read_dump.)
    std::string initial_dump;
};

}  // namespace sim
