// Fuzz target: the NAND bring-up over whatever a board's flash holds. The
// input is a sparse initial dump of a small-page chip (16 MB, 1024 blocks
// of 32 pages of 512 + 16 bytes), so that short inputs reach every block:
//
//   byte 0             bits 0-1: number of factory-bad blocks that follow
//   per bad block      u16 block (little-endian, modulo the block count);
//                      the model fails every program and erase there
//   then, repeated     u16 block, u8 page, u16 offset, u8 length, bytes:
//                      the bytes land at that offset of the raw page (main,
//                      then spare), cut at the page end; the rest of a
//                      touched page reads 0xff
//
// A run first asks for the bad block tables the flash holds (the search,
// read and repair of both copies, over arbitrary signatures, versions and
// table bytes), then runs nand_dev_init (identification, bad-block marker
// scan, both table writes, partitions grown over factory-bad blocks).
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "board.h"
#include "firmware_run.h"
#include "hal/util.h"
#include "nand/bbt.h"
#include "nand/nand.h"
#include "peripherals/uart.h"
#include "programmer/partition.h"

namespace {

constexpr const char* kChip = "k9f2808";

struct Input {
    const uint8_t* p;
    size_t left;
    bool take(size_t n) const { return left >= n; }
    uint32_t u8()
    {
        const uint32_t v = *p;
        p++;
        left--;
        return v;
    }
    uint32_t u16()
    {
        const uint32_t lo = u8();
        return lo | (u8() << 8);
    }
};

void bring_up(void*)
{
    // No flash I/O reset pulse: a fresh board's block comes out of reset
    // anyway, and the pulse's delay, a poll of the board's counter that
    // reads no input, would take most of each run.
    enable_fio_dma();
    fio_exit_random_mode();
    uart_init();
    set_part_dev();
    nand_init();
    nand_reset();
    nand_has_bbt();
    nand_dev_init();
}

void check_layout()
{
    const uint64_t total = uint64_t(flnand.banks) * flnand.blocks_per_bank;
    for (uint32_t id = 0; id < NAND_PART_NUM; id++) {
        if (flnand.nblk[id] != 0 && uint64_t(flnand.sblk[id]) + flnand.nblk[id] > total)
            fuzz_fail("a partition reaches past the device end");
    }
    if (bbt_main_descr.block != -1 && bbt_main_descr.block == bbt_mirror_descr.block)
        fuzz_fail("both table copies in one block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Input in{data, size};
    sim::BoardConfig config;
    config.nand.chip = kChip;
    const uint32_t bad_count = in.u8() & 3u;
    const sim::ChipModelSpec& part = *sim::find_chip(kChip);
    const uint32_t blocks = part.blocks_per_chip;
    for (uint32_t i = 0; i < bad_count && in.take(2); i++)
        config.nand.factory_bad.push_back({in.u16() % blocks, 0});

    const uint32_t raw_size = part.main_size + part.spare_size;
    std::map<uint32_t, std::vector<uint8_t>> pages;
    while (in.take(6)) {
        const uint32_t block = in.u16() % blocks;
        const uint32_t page = block * part.pages_per_block + in.u8() % part.pages_per_block;
        const uint32_t offset = in.u16() % raw_size;
        uint32_t len = in.u8();
        if (len > in.left)
            len = static_cast<uint32_t>(in.left);
        if (len > raw_size - offset)
            len = raw_size - offset;
        std::vector<uint8_t>& raw = pages.try_emplace(page, raw_size, 0xff).first->second;
        for (uint32_t i = 0; i < len; i++)
            raw[offset + i] = static_cast<uint8_t>(in.u8());
    }

    sim::Board board(config);
    // A normal bring-up of this chip takes well under a second of board
    // time; a stuck poll should end the input quickly.
    board.time_limit = 2000 * sim::kMillisecond;
    for (const auto& [page, raw] : pages)
        board.flash_io.chip(0).store_page(page, raw.data());
    run_firmware(board, bring_up, nullptr);
    check_layout();
    return 0;
}
