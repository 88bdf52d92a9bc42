// Fuzz target: the partition table, meta record and programming log read
// back from whatever the flash holds, and what the programmer does with
// them. The input is the initial flash of a small-page or a large-page chip
// (chip_of) in the sparse form of sparse_dump.h; the records lie in the
// first usable block of partition 1 (block 1 on an unmarked chip): the
// table at byte 0, the meta record at 4096, the log at 6144.
//
// After the bring-up, a run reads the table, the meta record and the log,
// takes the partition ranges from the meta record, then writes the table
// back (with its repairs) and the meta record, and reads both again. The
// NAND ranges must stay inside the device whatever the records said.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/partition.h"
#include "sparse_dump.h"

namespace {

// Buffers the size of each record, on the DRAM stack as the main flow's
// are, so that a DMA reaches them and the address sanitizer sees a read or
// write past a record's end.
struct Records {
    uint8_t table[PART_TABLE_SIZE];
    uint8_t meta[PART_META_SIZE];
    uint8_t log[FW_PROG_LOG_SIZE];
};

void read_records(void*)
{
    Records r;
    // No flash I/O reset pulse: see nand_bring_up_fuzz.cpp.
    enable_fio_dma();
    fio_exit_random_mode();
    uart_init();
    set_part_dev();
    nand_dev_init();

    flprog_get_part_table(r.table);
    flprog_get_meta(r.meta);
    flprog_get_fw_prog_log(r.log);
    flprog_update_part_info_from_meta();
    flprog_set_part_table(r.table);
    flprog_get_part_table(r.table);
    flprog_get_meta(r.meta);
    flprog_update_part_info_from_meta();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run_on_sparse_flash(data, size, read_records);
    check_partition_ranges();
    return 0;
}
