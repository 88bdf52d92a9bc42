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
// NAND ranges must stay inside the device whatever the records said, and a
// table write that reports success must read back unchanged (as written,
// repairs and all) with its meta record (the device codes and NAND ranges
// the firmware held when it wrote it), both found by the host's own reader.
// That reader, told the table partition's range the firmware held, must
// also take the records the firmware's own readers took at the end, or
// none where they read none (when the flash's bad block tables hold the
// firmware's: a run whose table write failed leaves older ones behind).
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/partition.h"
#include "host/flash_reader.h"
#include "host/pack.h"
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

// What the table write was given and what the firmware held when it wrote
// the meta record behind it; host memory, which the restore leaves alone.
struct TableWrite {
    int result;
    uint8_t table[PART_TABLE_SIZE];
    uint32_t dev[PART_NUM], sblk[PART_NUM], nblk[PART_NUM];
    // The records the firmware's readers return after the write (0xff when
    // they fail).
    uint8_t read_table[PART_TABLE_SIZE];
    uint8_t read_meta[PART_META_SIZE];
};
TableWrite g_write;

void read_records(void*)
{
    Records r;
    g_write.result = -1;
    std::memset(g_write.read_table, 0xff, sizeof g_write.read_table);
    std::memset(g_write.read_meta, 0xff, sizeof g_write.read_meta);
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
    g_write.result = flprog_set_part_table(r.table);
    std::memcpy(g_write.table, r.table, sizeof r.table);
    std::memcpy(g_write.dev, g_part_dev, sizeof g_write.dev);
    std::memcpy(g_write.sblk, flnand.sblk, sizeof g_write.sblk);
    std::memcpy(g_write.nblk, flnand.nblk, sizeof g_write.nblk);
    flprog_get_part_table(r.table);
    flprog_get_meta(r.meta);
    std::memcpy(g_write.read_table, r.table, sizeof r.table);
    std::memcpy(g_write.read_meta, r.meta, sizeof r.meta);
    flprog_update_part_info_from_meta();
}

uint32_t word_at(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The raw main bytes of the table's pages in a block.
std::vector<uint8_t> table_bytes(host::FlashReader& reader, uint32_t block)
{
    std::vector<uint8_t> bytes;
    const uint32_t main_size = reader.geometry().main_size;
    for (uint32_t page = 0; page < PART_TABLE_SIZE / main_size; page++) {
        const std::vector<uint8_t> m = reader.main(block, page);
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    return bytes;
}

// The records the host's reader takes are the ones the firmware read.
void check_read_back(host::FlashReader& reader)
{
    const auto meta = reader.meta();
    const uint8_t* m = g_write.read_meta;
    if (word_at(m + 0x140) != FLPROG_META_MAGIC) {
        if (meta)
            fuzz_fail("the host's reader shows a meta record where the firmware reads none");
    } else {
        bool same = meta && meta->crc32 == word_at(m + 0x224);
        for (uint32_t id = 0; same && id < PART_NUM; id++) {
            const host::MetaEntry& e = meta->parts[id];
            same = e.first_block == word_at(m + 16 * id) && e.blocks == word_at(m + 16 * id + 4) &&
                   e.device == word_at(m + 0x144 + 4 * id);
        }
        if (!same)
            fuzz_fail("the host's reader does not take the meta record the firmware reads");
    }
    const auto table = reader.find_part_table();
    if (word_at(g_write.read_table + 0x88a) != FLPROG_PTB_MAGIC) {
        if (table)
            fuzz_fail("the host's reader shows a partition table where the firmware reads none");
        return;
    }
    if (!table)
        fuzz_fail("the host's reader finds no partition table where the firmware reads one");
    if (std::memcmp(table_bytes(reader, table->block).data(), g_write.read_table, PART_TABLE_SIZE) != 0)
        fuzz_fail("the host's reader does not take the partition table the firmware reads");
}

void check_written(const sim::Board& board)
{
    host::BoardSource source(board.flash_io);
    host::FlashReader reader(host::geometry_of(board.flash_io), source);
    reader.set_ptb_range({g_write.sblk[PART_ID_PTB], g_write.nblk[PART_ID_PTB]});
    if (board.uart.output().find("Error while writing bad block table") == std::string::npos)
        check_read_back(reader);
    if (g_write.result < 0)
        return;
    const auto meta = reader.meta();
    if (!meta)
        fuzz_fail("a table write reported success, but no meta record reads back");
    for (uint32_t id = 0; id < PART_NUM; id++) {
        const host::MetaEntry& e = meta->parts[id];
        const bool nand = g_write.dev[id] == PART_DEV_NAND;
        if (e.device != g_write.dev[id] || e.name != host::partition_name(static_cast<int>(id)) ||
            (nand && (e.first_block != g_write.sblk[id] || e.blocks != g_write.nblk[id]))) {
            std::fprintf(stderr,
                         "fuzz: partition %u: written device %u, blocks %u+%u; read back from block %u: "
                         "device %u, blocks %u+%u, name '%s'\n",
                         id, g_write.dev[id], g_write.sblk[id], g_write.nblk[id], meta->block, e.device,
                         e.first_block, e.blocks, e.name.c_str());
            fuzz_fail("the meta record read back is not the one written");
        }
    }
    if (std::memcmp(table_bytes(reader, meta->block).data(), g_write.table, PART_TABLE_SIZE) != 0)
        fuzz_fail("the partition table read back is not the one written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run_on_sparse_flash(data, size, read_records, check_written);
    check_partition_ranges();
    return 0;
}
