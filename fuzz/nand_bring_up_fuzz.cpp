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
    check_partition_ranges();
    if (bbt_main_descr.block != -1 && bbt_main_descr.block == bbt_mirror_descr.block)
        fuzz_fail("both table copies in one block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run_on_sparse_flash(data, size, bring_up);
    check_layout();
    return 0;
}
