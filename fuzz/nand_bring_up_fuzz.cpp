// Fuzz target: the NAND bring-up over whatever a board's flash holds. The
// input is the initial flash of a small-page or a large-page chip (chip_of)
// in the sparse form of sparse_dump.h, plus up to three factory-bad blocks.
//
// A run first asks for the bad block tables the flash holds (the search,
// read and repair of both copies, over arbitrary signatures, versions and
// table bytes), then runs nand_dev_init (identification, bad-block marker
// scan, both table writes, partitions grown over factory-bad blocks).
//
// The tables the firmware says it wrote must be what landed: each copy with
// a block (its descriptor's) reads there with the host's own reader, with
// the descriptor's version and the RAM table's states of every block of
// the first chip. A run that printed a table-write failure says nothing.
// And the host's reader finds the copies where the firmware's own search
// finds them in the flash the run left.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/hal/util.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "host/flash_reader.h"
#include "sparse_dump.h"

namespace {

// The block where the firmware's search finds each copy once the run is
// over (-1: none); host memory, which the restore leaves alone.
int32_t g_found[2];

void search_after_the_run()
{
    // Copies of the descriptors: the search sets their block and version.
    nand_bbt_descr copies[2] = {bbt_main_descr, bbt_mirror_descr};
    for (int i = 0; i < 2; i++) {
        search_bbt(&copies[i]);
        g_found[i] = copies[i].block;
    }
}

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
    search_after_the_run();
}

void check_layout()
{
    check_partition_ranges();
    if (bbt_main_descr.block != -1 && bbt_main_descr.block == bbt_mirror_descr.block)
        fuzz_fail("both table copies in one block");
}

// The state the RAM table gives a block, in the reader's terms.
host::BlockState ram_state(uint32_t block)
{
    switch (nand_isbad_bbt(block)) {
    case NAND_BB_GOOD:
        return host::BlockState::good;
    case NAND_BB_INITIAL:
        return host::BlockState::factory_bad;
    default:
        return host::BlockState::worn;
    }
}

void check_search(host::FlashReader& reader, bool mirror)
{
    const auto found = reader.find_bad_block_table(mirror);
    const int32_t block = found ? static_cast<int32_t>(*found) : -1;
    if (block != g_found[mirror]) {
        std::fprintf(stderr, "fuzz: the %s table: the firmware's search finds block %d, the reader's %d\n",
                     mirror ? "mirror" : "main", static_cast<int>(g_found[mirror]), static_cast<int>(block));
        fuzz_fail("the host's reader does not search the tables as the firmware does");
    }
}

void check_copy(host::FlashReader& reader, const nand_bbt_descr& descr, bool mirror)
{
    if (descr.block < 0)
        return;
    const char* copy = mirror ? "mirror" : "main";
    const auto found = reader.bad_block_table_at(static_cast<uint32_t>(descr.block), mirror);
    if (!found || found->version != descr.version) {
        std::fprintf(stderr, "fuzz: the firmware's %s table: block %d, version %u; the reader's: ", copy,
                     static_cast<int>(descr.block), static_cast<unsigned>(descr.version));
        if (found)
            std::fprintf(stderr, "version %u\n", static_cast<unsigned>(found->version));
        else
            std::fprintf(stderr, "none\n");
        fuzz_fail("a table copy the firmware wrote does not read back with the host's reader");
    }
    for (uint32_t b = 0; b < found->states.size(); b++) {
        if (found->states[b] != ram_state(b)) {
            std::fprintf(stderr, "fuzz: block %u in the %s table\n", b, copy);
            fuzz_fail("a table copy the firmware wrote does not hold its RAM table");
        }
    }
}

void check_tables(const sim::Board& board)
{
    host::BoardSource source(board.flash_io);
    host::FlashReader reader(host::geometry_of(board.flash_io), source);
    check_search(reader, false);
    check_search(reader, true);
    if (board.uart.output().find("Error while writing bad block table") != std::string::npos)
        return;
    check_copy(reader, bbt_main_descr, false);
    check_copy(reader, bbt_mirror_descr, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run_on_sparse_flash(data, size, bring_up, check_tables);
    check_layout();
    return 0;
}
