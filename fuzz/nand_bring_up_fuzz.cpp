// Fuzz target: the NAND bring-up over whatever a board's flash holds. The
// input is the initial flash of a small-page or a large-page chip (chip_of)
// in the sparse form of sparse_dump.h, plus up to three factory-bad blocks.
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

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/hal/util.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "sparse_dump.h"

namespace {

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
    const char* chip = chip_of(data, size);
    const SparseDump dump = decode_sparse_dump(data, size, *sim::find_chip(chip));
    sim::BoardConfig config;
    config.nand.chip = chip;
    add_factory_bad(config, dump);
    sim::Board board(config);
    // A normal bring-up of this chip takes well under a second of board
    // time; a stuck poll should end the input quickly.
    board.time_limit = 2000 * sim::kMillisecond;
    store_pages(board, dump);
    run_firmware(board, bring_up, nullptr);
    check_layout();
    return 0;
}
