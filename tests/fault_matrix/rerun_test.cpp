// Runs that start from an earlier run's dump, as a device is programmed
// again: a marker read that fails once at bring-up must not cost the
// partition table an entry or the serial number, nor move a partition away
// from the image it holds. Each faulted run goes natively and emulated, byte
// for byte alike; the flash is read with the host's reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/crc32.h"
#include "sim/nand/hamming_ecc.h"
#include "sim/nand/spare_layout.h"

#include "hostflow_support.h"
#include "matrix_support.h"

namespace {

using namespace fault_matrix;

constexpr int kBld = 2, kHal = 3, kPri = 5, kRom = 9, kDsp = 10;
constexpr const char* kSerial = "SN-2026-0042";

// A dump file in the test's temporary directory, removed with the object.
struct DumpFile {
    std::string path;
    DumpFile(const std::string& name, const std::string& bytes)
        : path(hostflow::temp_path(std::to_string(getpid()) + "." + name + ".nand"))
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~DumpFile() { std::filesystem::remove(path); }
};

// The default board starting from a dump, with the board file's faults.
sim::BoardConfig from_dump(const DumpFile& dump, const std::string& faults = "[]")
{
    sim::BoardConfig config = board_config(R"({"nand": {"faults": )" + faults + "}}");
    config.nand.initial_dump = dump.path;
    return config;
}

// Runs the board emulated and natively (one board at a time: each maps the
// DRAM model at the same address); the two must leave the same console,
// result record and flash. Returns the native run.
BoardRun run_both(const sim::BoardConfig& config, const ImageSet& set)
{
    Outcome emulated;
    {
        BoardRun run = run_emulated(config, set);
        EXPECT_EQ(run.stop, "breakpoint");
        emulated = outcome_of(run);
    }
    BoardRun native = run_native(config, set);
    EXPECT_EQ(native.stop, "breakpoint");
    expect_alike(outcome_of(native), emulated);
    return native;
}

struct Records {
    host::MetaRecord meta;
    host::PartTable table;
};

// The meta record and the partition table beside it, as the host's reader
// finds them.
Records records_of(BoardRun& run)
{
    host::BoardSource source(run.board->flash_io);
    host::FlashReader reader(host::geometry_of(run.board->flash_io), source);
    Records r;
    const auto meta = reader.meta();
    EXPECT_TRUE(meta) << "no meta record";
    if (!meta)
        return r;
    r.meta = *meta;
    const auto table = reader.part_table(meta->block);
    EXPECT_TRUE(table) << "no partition table";
    if (table)
        r.table = *table;
    return r;
}

// Every image the partition table names lies where the meta record places
// its partition: the entry's length and CRC-32 over the bytes there.
void expect_flash_holds_the_tables(BoardRun& run, const std::vector<int>& ids)
{
    const Records r = records_of(run);
    host::BoardSource source(run.board->flash_io);
    host::FlashReader reader(host::geometry_of(run.board->flash_io), source);
    for (int id : ids) {
        SCOPED_TRACE(std::string("partition ") + std::string(host::partition_name(id)));
        const host::TableEntry& e = r.table.entries[id];
        ASSERT_TRUE(e.valid());
        ASSERT_NE(e.img_len, 0u) << "the table lost the entry";
        const auto data = reader.partition_data(r.meta.parts[id].first_block, r.meta.parts[id].blocks, e.img_len);
        ASSERT_EQ(data.size(), e.img_len);
        EXPECT_EQ(host::crc32_ieee(data.data(), data.size()), e.crc32) << "the flash does not hold the named image";
    }
}

// A's dump with a serial number in the device area of its partition table,
// and the page's stored code made to match, as a device in the field has it.
std::string with_serial(BoardRun& run)
{
    std::string dump = dump_of(*run.board);
    const uint32_t block = records_of(run).meta.block;
    const size_t raw = 2048 + 64, page = size_t(block) * 64 * raw;
    auto* bytes = reinterpret_cast<uint8_t*>(&dump[page]);
    std::copy(kSerial, kSerial + strlen(kSerial), bytes + 0x380);
    for (uint32_t k = 0; k < 2048 / sim::kEccSectorSize; ++k) {
        const auto code = sim::sector_stored_ecc(bytes + k * sim::kEccSectorSize);
        std::copy(code.begin(), code.end(), bytes + 2048 + sim::ecc_offset(2048, k));
    }
    return dump;
}

// Run A programs bld and hal; run B, from A's dump with one failed marker
// read of the table's block at bring-up, programs a new bld; run C, from B's
// dump, a new hal. The table keeps every entry and the serial number, in the
// block both readers take, and names what the flash holds.
TEST(RerunFromADump, OneFailedMarkerReadLosesNoTableEntry)
{
    const ImageSet a_set = pack_payloads({{kBld, hostflow::noise(200000, 2)}, {kHal, hostflow::noise(5000, 3)}});
    if (!a_set.available)
        GTEST_SKIP() << "no programmer image (the ARM cross build is off)";
    BoardRun a = run_native(board_config("{}"), a_set);
    ASSERT_EQ(result_code(a, kBld), 0u);
    ASSERT_EQ(result_code(a, kHal), 0u);
    const Records a_records = records_of(a);
    const DumpFile a_dump("a", with_serial(a));
    a.board.reset();

    const ImageSet b_set = pack_payloads({{kBld, hostflow::noise(200000, 12)}});
    BoardRun b = run_both(from_dump(a_dump, R"([{"kind": "dma_error", "block": 1, "page": 0, "once": true}])"), b_set);
    EXPECT_EQ(result_code(b, kBld), 0u);
    EXPECT_THAT(b.console, ::testing::Not(::testing::HasSubstr("bad block found at 1\r")));
    check_promises(b, b_set);
    const Records b_records = records_of(b);
    EXPECT_EQ(b_records.meta.block, a_records.meta.block);
    EXPECT_EQ(b_records.table.sn, kSerial);
    EXPECT_EQ(b_records.table.entries[kHal].crc32, a_records.table.entries[kHal].crc32);
    expect_flash_holds_the_tables(b, {kBld, kHal});

    const DumpFile b_dump("b", dump_of(*b.board));
    b.board.reset();
    const ImageSet c_set = pack_payloads({{kHal, hostflow::noise(5000, 13)}});
    BoardRun c = run_both(from_dump(b_dump), c_set);
    EXPECT_EQ(result_code(c, kHal), 0u);
    check_promises(c, c_set);
    const Records c_records = records_of(c);
    EXPECT_EQ(c_records.table.sn, kSerial);
    EXPECT_EQ(c_records.table.entries[kBld].crc32, b_records.table.entries[kBld].crc32);
    expect_flash_holds_the_tables(c, {kBld, kHal});
}

// A second run from a full run's dump (the sample set), programming bld
// alone, with one failed marker read of a block inside pri at bring-up:
// no partition moves, and every image still lies where the records say.
TEST(RerunFromADump, OneFailedMarkerReadMovesNoPartition)
{
    const ImageSet& full = sample_set();
    const ImageSet b_set = pack_payloads({{kBld, hostflow::noise(200000, 12)}});
    if (!full.available || !b_set.available)
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    BoardRun a = run_native(board_config("{}"), full);
    for (const auto& [id, payload] : full.payloads)
        ASSERT_EQ(result_code(a, id), 0u) << host::partition_name(id);
    const Records a_records = records_of(a);
    const DumpFile a_dump("full", dump_of(*a.board));
    a.board.reset();

    BoardRun b =
        run_both(from_dump(a_dump, R"([{"kind": "dma_error", "block": 100, "page": 0, "once": true}])"), b_set);
    EXPECT_EQ(result_code(b, kBld), 0u);
    check_promises(b, b_set);
    const Records b_records = records_of(b);
    for (int id = 0; id < 20; ++id) {
        EXPECT_EQ(b_records.meta.parts[id].first_block, a_records.meta.parts[id].first_block) << id;
        EXPECT_EQ(b_records.meta.parts[id].blocks, a_records.meta.parts[id].blocks) << id;
    }
    expect_flash_holds_the_tables(b, {kBld, kHal, kPri, kRom, kDsp});
}

}  // namespace
