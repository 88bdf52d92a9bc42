// The fault matrix of the NAND flow: each row a board with one fault (or a
// pair), where it lands, the result codes it must give, the console lines
// it must print, and the promises every run keeps (matrix_support.h): a
// partition reported as success holds exactly its payload, one whose data
// is not intact is never reported as success, and nothing is written
// outside the programmed partitions, the ptb range and the two bad block
// tables.
//
// The small image set on the default chip (2048-byte pages, 64 pages a
// block, 1024 blocks) lies at: bst block 0, ptb blocks 1-2, bld 3-4 (both
// needed), hal 5-6, pri 7-166 (its data needs 7 to 12); the tables take
// the last good blocks, 1023 (main) and 1022 (mirror); the media
// partitions (raw, stg, prf, cal) lie between rom, dsp and the tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/nand/hamming_ecc.h"
#include "sim/nand/spare_layout.h"

#include "hostflow_support.h"
#include "matrix_support.h"

namespace {

using namespace fault_matrix;
using ::testing::HasSubstr;

enum Code : uint32_t { ok = 0, prog_img = 6, ptb_get = 7, ptb_set = 8, meta_set = 19 };

// A block whose page-2 marker says worn, in the dump the board starts from.
struct Worn {
    uint32_t block;
};

struct Row {
    const char* name;
    const char* board;               // board file text
    Code codes[4];                   // bst, bld, hal, pri
    std::vector<const char*> lines;  // console lines (without "\r") that must appear
    std::vector<Worn> worn = {};
    bool spare_data = false;
    bool emulate = false;  // also run emulated and compare byte for byte
    // The board starts with a page of earlier data in every block, so that
    // any erase or program outside the allowed blocks shows.
    bool earlier_data = false;
    // A board error the row expects (a hung chip is reported as one);
    // nullptr: none at all.
    const char* board_error = nullptr;
    uint32_t pri_bytes = 700000;
    std::vector<const char*> absent = {};  // console lines that must not appear
    bool pri_only = false;                 // the set holds pri alone
    // Both table copies must be in flash, each holding the blocks' true
    // states (as their markers give them), whatever the console said.
    bool tables_land = false;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

constexpr int kIds[4] = {0, 2, 3, 5};

// A dump of the default chip up to the last worn block: erased pages, a
// 0x00 marker in the spare of page 2 of every worn block.
std::string worn_dump(const std::vector<Worn>& worn)
{
    const uint32_t raw = 2048 + 64, pages = 64;
    uint32_t blocks = 0;
    for (const Worn& w : worn)
        blocks = std::max(blocks, w.block + 1);
    std::vector<uint8_t> bytes(size_t(blocks) * pages * raw, 0xff);
    for (const Worn& w : worn)
        bytes[(size_t(w.block) * pages + 2) * raw + 2048] = 0x00;
    const std::string path = hostflow::temp_path(std::to_string(getpid()) + ".start.nand");
    hostflow::write_file(path, bytes);
    return path;
}

// A dump of the default chip whose every block holds earlier data in page 0,
// with the hardware ECC code the controller would have stored for it.
std::string earlier_data_dump()
{
    const uint32_t main = 2048, raw = 2048 + 64, pages = 64, blocks = 1024;
    std::vector<uint8_t> bytes(size_t(blocks) * pages * raw, 0xff);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* page = bytes.data() + size_t(b) * pages * raw;
        for (uint32_t i = 0; i < main; ++i)
            page[i] = uint8_t(b * 7 + i * 13 + 1);
        for (uint32_t k = 0; k < main / sim::kEccSectorSize; ++k) {
            const auto code = sim::sector_stored_ecc(page + k * sim::kEccSectorSize);
            std::copy(code.begin(), code.end(), page + main + sim::ecc_offset(main, k));
        }
    }
    const std::string path = hostflow::temp_path(std::to_string(getpid()) + ".earlier.nand");
    hostflow::write_file(path, bytes);
    return path;
}

// Both table copies, in flash, alike, each recording every block of the
// chip as its markers give it.
void expect_true_tables(BoardRun& run)
{
    const host::NandGeometry g = host::geometry_of(run.board->flash_io);
    host::BoardSource source(run.board->flash_io);
    host::FlashReader reader(g, source);
    const auto main_bbt = reader.bad_block_table(false), mirror_bbt = reader.bad_block_table(true);
    ASSERT_TRUE(main_bbt && mirror_bbt) << "a bad block table is missing";
    EXPECT_EQ(main_bbt->version, mirror_bbt->version);
    for (const auto* copy : {&*main_bbt, &*mirror_bbt})
        for (uint32_t b = 0; b < g.blocks_per_chip; ++b)
            EXPECT_EQ(copy->states[b], reader.block_state(b)) << "block " << b << " in the copy in " << copy->block;
}

class NandFaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(NandFaultMatrix, KeepsThePromises)
{
    const Row& row = GetParam();
    const ImageSet pri_only = row.pri_only ? pack_payloads({{5, hostflow::noise(row.pri_bytes, 5)}}) : ImageSet{};
    const ImageSet& set = row.pri_only ? pri_only : small_set(row.spare_data, row.pri_bytes);
    if (!set.available)
        GTEST_SKIP() << "no programmer image (the ARM cross build is off)";
    sim::BoardConfig config = board_config(row.board);
    if (!row.worn.empty())
        config.nand.initial_dump = worn_dump(row.worn);
    if (row.earlier_data)
        config.nand.initial_dump = earlier_data_dump();
    // The start dump (named per process, so that builds running side by
    // side do not share it) goes when the test ends.
    const struct Remove {
        std::string path;
        ~Remove()
        {
            if (!path.empty())
                std::filesystem::remove(path);
        }
    } remove_start{config.nand.initial_dump};

    Outcome native;
    {
        BoardRun run = run_native(config, set);
        EXPECT_EQ(run.stop, "breakpoint");
        EXPECT_EQ(run.record.magic(), host::kResultMagic);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(result_code(run, kIds[k]), uint32_t(row.codes[k])) << host::partition_name(kIds[k]);
        const std::string console = plain(run.console);
        for (const char* line : row.lines)
            EXPECT_THAT(console, HasSubstr(line));
        for (const char* line : row.absent)
            EXPECT_THAT(console, ::testing::Not(HasSubstr(line)));
        check_promises(run, set);
        if (row.tables_land)
            expect_true_tables(run);
        if (row.board_error) {
            EXPECT_THAT(run.board->errors(), ::testing::Contains(HasSubstr(row.board_error)));
        } else {
            EXPECT_THAT(run.board->errors(), ::testing::IsEmpty());
        }
        if (row.emulate)
            native = outcome_of(run);
    }
    if (row.emulate) {
        BoardRun run = run_emulated(config, set);
        EXPECT_EQ(run.stop, "breakpoint");
        expect_alike(native, outcome_of(run));
    }
}

const Row kRows[] = {
    // ---- factory-bad blocks
    {"factory_bad_bst",
     R"({"nand": {"factory_bad": [0]}})",
     {prog_img, ok, ok, ok},
     {"initial bad block. <block 0>", "failed: (program image failed)!", "bst:\t*** FAILED! ***"}},
    {"factory_bad_pri_first",
     R"({"nand": {"factory_bad": [7]}})",
     {ok, ok, ok, ok},
     {"initial bad block. <block 7>\nTry next block..."},
     {},
     false,
     true},
    {"factory_bad_pri_middle", R"({"nand": {"factory_bad": [9]}})", {ok, ok, ok, ok}, {"initial bad block. <block 9>"}},
    {"factory_bad_pri_last_needed",
     R"({"nand": {"factory_bad": [{"block": 12, "page": 1}]}})",
     {ok, ok, ok, ok},
     {"initial bad block. <block 12>"}},
    {"factory_bad_ptb_first",
     R"({"nand": {"factory_bad": [1]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 1", "initial bad block. <block 1>"}},
    {"factory_bad_ptb_both",
     R"({"nand": {"factory_bad": [1, 2]}})",
     {ptb_set, ptb_set, ptb_set, ptb_set},
     {"Set ptb failed", "failed: (set ptb failed)!"}},
    {"factory_bad_bbt_main",
     R"({"nand": {"factory_bad": [1023]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 1023"}},
    {"factory_bad_bbt_both",
     R"({"nand": {"factory_bad": [1023, 1022]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 1022", "Initial bad block found at 1023"}},
    {"factory_bad_media_area",
     R"({"nand": {"factory_bad": [411, 600, 1010]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 600"}},
    // ---- worn blocks the table records (markers on page 2 from an earlier life)
    {"worn_pri_middle_reused", "{}", {ok, ok, ok, ok}, {}, {{9}}},
    {"worn_ptb_and_bst_reused", "{}", {ok, ok, ok, ok}, {}, {{0}, {1}}},
    // ---- program status failures
    {"program_fail_once_pri_middle",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 9, "page": 5, "once": true}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 9, page 5>", "late developed bad block. <block 9>"},
     {},
     false,
     true},
    {"program_fail_always_pri_last_needed",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 12, "page": 7}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 12, page 7>", "late developed bad block. <block 12>"}},
    // Every page of the block fails, the marking as well: the block can be
    // neither used nor retired, and the partition fails.
    {"program_fail_whole_block_pri_first",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 7}]}})",
     {ok, ok, ok, prog_img},
     {"program failed. <block 7, page 0>", "mark bad block failed >> write spare data error."}},
    {"program_fail_once_bst",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 0, "page": 0, "once": true}]}})",
     {prog_img, ok, ok, ok},
     {"program failed. <block 0, page 0>", "failed: (program image failed)!"}},
    {"program_fail_once_ptb_table",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 1, "page": 0, "once": true}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 1, page 0>"}},
    // The meta record behind the table fails its read-back: the image that
    // wrote the table fails with the meta code, the next table write
    // stores both again.
    {"program_fail_once_ptb_meta",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 1, "page": 2, "once": true}]}})",
     {meta_set, ok, ok, ok},
     {"set meta failed", "failed: (error code 19)!"}},
    // A table block that fails: the run goes on without tables (the images
    // are written all the same) and says so.
    {"program_fail_bbt_block",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 1023}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 1023, page 0 >", "nand_bbt: Error while writing bad block table."}},
    // ---- erase failures
    {"erase_fail_pri_middle",
     R"({"nand": {"faults": [{"kind": "erase_fail", "block": 9}]}})",
     {ok, ok, ok, ok},
     {"erase failed. <block 9>\nTry next block..."}},
    {"erase_fail_ptb_first",
     R"({"nand": {"faults": [{"kind": "erase_fail", "block": 1}]}})",
     {ok, ok, ok, ok},
     {"erase failed. <block 1>"}},
    {"erase_fail_bld_second",
     R"({"nand": {"faults": [{"kind": "erase_fail", "block": 4}]}})",
     {ok, prog_img, ok, ok},
     {"erase failed. <block 4>", "Not enough space for programming this partition!"}},
    {"erase_fail_bbt_block",
     R"({"nand": {"faults": [{"kind": "erase_fail", "block": 1023}]}})",
     {ok, ok, ok, ok},
     {"erase failed. <block 1023>", "nand_bbt: Error while writing bad block table."}},
    // ---- DMA errors
    {"dma_error_once_pri_middle",
     R"({"nand": {"faults": [{"kind": "dma_error", "block": 9, "page": 10, "once": true}]}})",
     {ok, ok, ok, ok},
     {"<block 9, page 10>"}},
    // Blocks that no transfer reaches: the scan records them as factory bad,
    // the layout moves hal and everything behind it up by two blocks.
    {"dma_error_always_hal",
     R"({"nand": {"faults": [{"kind": "dma_error", "block": 5}, {"kind": "dma_error", "block": 6}]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 5", "initial bad block. <block 6>"}},
    // A transfer error once while the scan reads a block's markers: the
    // read is tried again, and the block keeps its place and the table.
    {"dma_error_once_ptb_table",
     R"({"nand": {"faults": [{"kind": "dma_error", "block": 1, "page": 1, "once": true}]}})",
     {ok, ok, ok, ok},
     {},
     {},
     false,
     true,
     false,
     nullptr,
     700000,
     {"check bad block failed", "Initial bad block found at 1", "bad block. <block 1>"}},
    {"dma_error_always_bbt_mirror",
     R"({"nand": {"faults": [{"kind": "dma_error", "block": 1022}]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 1022"}},
    // ---- single bit flips after a program. The read-back does not correct
    // a page: a flip in the data fails it, the block is retired and the data
    // written again; a flip in the stored code or the spare passes.
    {"bit_flip_data_pri_middle",
     R"({"nand": {"faults": [{"kind": "bit_flip", "block": 9, "page": 3, "area": "main", "offset": 1000, "bit": 4}]}})",
     {ok, ok, ok, ok},
     {"read failed. <block 9, page 3>", "late developed bad block. <block 9>"},
     {},
     false,
     true},
    {"bit_flip_data_ptb_table",
     R"({"nand": {"faults": [{"kind": "bit_flip", "block": 1, "page": 0, "area": "main", "offset": 4, "bit": 0}]}})",
     {ok, ok, ok, ok},
     {"read failed. <block 1, page 0>", "late developed bad block. <block 1>"}},
    // The meta record's read-back fails: the image that wrote it fails with
    // the meta code; the next table write stores both again.
    {"bit_flip_data_ptb_meta",
     R"({"nand": {"faults": [{"kind": "bit_flip", "block": 1, "page": 2, "area": "main", "offset": 336, "bit": 5}]}})",
     {meta_set, ok, ok, ok},
     {"set meta failed"}},
    // The main table's first write fails: no table is left (see
    // program_fail_bbt_block).
    {"program_fail_once_bbt_main",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 1023, "page": 0, "once": true}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 1023, page 0 >", "nand_bbt: Error while writing bad block table."}},
    {"bit_flip_ecc_pri_last_needed",
     R"({"nand": {"faults": [{"kind": "bit_flip", "block": 12, "page": 0, "area": "ecc", "offset": 4, "bit": 6}]}})",
     {ok, ok, ok, ok},
     {}},
    {"bit_flip_spare_bst",
     R"({"nand": {"faults": [{"kind": "bit_flip", "block": 0, "page": 0, "area": "spare", "offset": 2, "bit": 1}]}})",
     {ok, ok, ok, ok},
     {}},
    // Two flipped bits in one sector are more than the code corrects: the
    // read-back fails, the block is retired and the data written again.
    {"two_bit_flips_in_one_sector_pri_middle",
     R"({"nand": {"faults": [
         {"kind": "bit_flip", "block": 9, "page": 6, "area": "main", "offset": 600, "bit": 1},
         {"kind": "bit_flip", "block": 9, "page": 6, "area": "main", "offset": 700, "bit": 2}]}})",
     {ok, ok, ok, ok},
     {"<block 9, page 6>", "late developed bad block. <block 9>"}},
    // A flip in the user bytes of a spare-data page: the spare compare sees
    // it and the block is retired; bld's range has no room left for the
    // data, so it fails.
    {"bit_flip_spare_user_bytes_bld",
     R"({"nand": {"faults": [
         {"kind": "bit_flip", "block": 3, "page": 4, "area": "spare", "offset": 2, "bit": 3, "once": false}]}})",
     {ok, prog_img, ok, ok},
     {"oob check failed. <block 3, page 4>", "Not enough space for programming this partition!"},
     {},
     true},
    // ---- a spare program that is ignored, in spare-data mode
    {"spare_program_ignored_bld",
     R"({"nand": {"faults": [{"kind": "spare_program_ignored", "block": 3}]}})",
     {ok, prog_img, ok, ok},
     {"oob check failed. <block 3, page 0>", "mark bad block failed >> verify failed at block 3"},
     {},
     true},
    {"spare_program_ignored_bld_in_plain_mode",
     R"({"nand": {"faults": [{"kind": "spare_program_ignored", "block": 3}]}})",
     {ok, ok, ok, ok},
     {}},
    // ---- a chip that never answers: every image fails, the run still ends
    {"chip_hang",
     R"({"nand": {"faults": [{"kind": "chip_hang", "chip": 0}]}})",
     {ptb_get, ptb_get, ptb_get, ptb_get},
     {"check bad block failed >> read spare data error.", "------ Report ------"},
     {},
     false,
     true,
     false,
     "NAND chip 0 never became ready"},
    // A flipped bit in the marker byte of a programmed page: the table, not
    // the markers, judges the first chip's blocks, and it keeps the block.
    {"bit_flip_marker_pri_middle",
     R"({"nand": {"faults": [{"kind": "bit_flip", "block": 9, "page": 0, "area": "spare", "offset": 0, "bit": 3}]}})",
     {ok, ok, ok, ok},
     {}},
    // ---- earlier data everywhere: nothing outside the ranges is touched
    {"earlier_data_everywhere",
     "{}",
     {ok, ok, ok, ok},
     {"PTB on flash is outdated, sanitizing ..."},
     {},
     false,
     true,
     true},
    {"earlier_data_and_a_failing_pri_block",
     R"({"nand": {"faults": [{"kind": "program_fail", "block": 8, "page": 63, "once": true}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 8, page 63>"},
     {},
     false,
     false,
     true},
    // ---- two chips (k9w8g08, 4096 blocks each): the tables at the end of
    // the first, the media partitions across both
    {"two_chips_factory_bad_on_the_second",
     R"({"nand": {"chip": "k9w8g08", "factory_bad": [4096, 5000, 8190, 8191]}})",
     {ok, ok, ok, ok},
     {}},
    {"two_chips_bbt_block_bad",
     R"({"nand": {"chip": "k9w8g08", "factory_bad": [4095]}})",
     {ok, ok, ok, ok},
     {"Initial bad block found at 4095"}},
    {"two_chips_second_hangs",
     R"({"nand": {"chip": "k9w8g08", "faults": [{"kind": "chip_hang", "chip": 1}]}})",
     {ok, ok, ok, ok},
     {"------ Report ------"},
     {},
     false,
     false,
     false,
     "NAND chip 1 never became ready"},
    // ---- 512-byte pages (k9f1208: 32 pages of 512 bytes a block): bst 0,
    // ptb 1-16, bld 17-32, hal 33-48, pri from 49 (its data needs 49-91)
    {"small_pages_factory_bad_pri_and_bbt",
     R"({"nand": {"chip": "k9f1208", "factory_bad": [49, 70, 4095]}})",
     {ok, ok, ok, ok},
     {"initial bad block. <block 70>"}},
    {"small_pages_program_fail_once_pri_last_needed",
     R"({"nand": {"chip": "k9f1208", "faults": [{"kind": "program_fail", "block": 91, "page": 5, "once": true}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 91, page 5>", "late developed bad block. <block 91>"},
     {},
     false,
     true},
    {"small_pages_bit_flips",
     R"({"nand": {"chip": "k9f1208", "faults": [
         {"kind": "bit_flip", "block": 60, "page": 3, "area": "main", "offset": 77, "bit": 7},
         {"kind": "bit_flip", "block": 61, "page": 0, "area": "ecc", "offset": 2, "bit": 0},
         {"kind": "bit_flip", "block": 62, "page": 9, "area": "spare", "offset": 12, "bit": 5}]}})",
     {ok, ok, ok, ok},
     {"read failed. <block 60, page 3>", "late developed bad block. <block 60>"}},
    // ---- a 16 MB chip (hy27us08281a, 1024 blocks of 16 KB), smaller than
    // the compiled-in partitions: pri's range runs to the device's end and
    // over the table blocks (1022, 1023), no media partition fits
    {"tiny_chip",
     R"({"nand": {"chip": "hy27us08281a"}})",
     {ok, ok, ok, ok},
     {"No space for media partition!", "cal:\tfailed!!"}},
    // pri needs one block more than its range holds below the tables: it
    // fails, and the tables stay where they are.
    {"tiny_chip_pri_up_to_the_tables",
     R"({"nand": {"chip": "hy27us08281a"}})",
     {ok, ok, ok, prog_img},
     {"Not enough space for programming this partition!"},
     {},
     false,
     false,
     false,
     nullptr,
     974 * 16384 - 100},
    // A factory-bad block in the range makes room below the tables for
    // one block less; one that is exactly enough fits.
    {"tiny_chip_pri_fills_its_range",
     R"({"nand": {"chip": "hy27us08281a", "factory_bad": [500]}})",
     {ok, ok, ok, ok},
     {"initial bad block. <block 500>"},
     {},
     false,
     false,
     false,
     nullptr,
     972 * 16384 - 100},
    // The first ptb block fails every table write (page 0) and is retired
    // each time: its markers are programmed once, never again.
    {"small_pages_program_fail_always_ptb_table",
     R"({"nand": {"chip": "k9f1208", "faults": [{"kind": "program_fail", "block": 1, "page": 0}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 1, page 0>", "late developed bad block. <block 1>"}},
    {"small_pages_erase_fail_ptb",
     R"({"nand": {"chip": "k9f1208", "faults": [{"kind": "erase_fail", "block": 1}]}})",
     {ok, ok, ok, ok},
     {"erase failed. <block 1>"}},
    // ---- a table copy placed late. On a 16 MB chip (k9f2808) pri reaches
    // the chip end. The main copy's write fails at bring-up, so neither copy
    // is placed; the first table write (after pri, the only image) retires
    // ptb's first block, and the copies must then find a place: none is
    // left outside pri, so they find no space, and pri keeps its data.
    {"late_table_copy_with_pri_up_to_the_chip_end",
     R"({"nand": {"chip": "k9f2808", "faults": [{"kind": "program_fail", "block": 1023, "page": 0, "once": true},
                                                 {"kind": "program_fail", "block": 1, "page": 0, "once": true}]}})",
     {ok, ok, ok, ok},
     {"program failed. <block 1023, page 0 >", "program failed. <block 1, page 0>",
      "late developed bad block. <block 1>", "No space left to write bad block table"},
     {},
     false,
     true,
     false,
     nullptr,
     975 * 16384 - 5000,
     {},
     true},
    // ---- a table of several pages (st01gw3a: 512-byte pages, 8192 blocks,
    // four table pages): one flipped stored-code bit on each of two pages,
    // which the read-back accepts page by page; both copies land.
    {"small_pages_table_pages_each_with_a_stored_code_flip",
     R"({"nand": {"chip": "st01gw3a", "faults": [
         {"kind": "bit_flip", "block": 8191, "page": 1, "area": "ecc", "offset": 0, "bit": 0},
         {"kind": "bit_flip", "block": 8191, "page": 3, "area": "ecc", "offset": 1, "bit": 2}]}})",
     {ok, ok, ok, ok},
     {},
     {},
     false,
     true,
     false,
     nullptr,
     700000,
     {"Error while writing bad block table"},
     false,
     true},
    // ---- the meta record's page keeps two flipped stored-code bits after
    // every program: its read-back fails the ECC check (the reader would pass
    // the block over), so every table write reports the meta failure.
    {"bit_flips_ecc_ptb_meta_always",
     R"({"nand": {"faults": [
         {"kind": "bit_flip", "block": 1, "page": 2, "area": "ecc", "offset": 1, "bit": 0, "once": false},
         {"kind": "bit_flip", "block": 1, "page": 2, "area": "ecc", "offset": 5, "bit": 3, "once": false}]}})",
     {meta_set, meta_set, meta_set, meta_set},
     {"set meta failed", "failed: (error code 19)!"},
     {},
     false,
     true},
    // ---- a part without hardware ECC (mt29f1g08abada, the default chip's
    // geometry): only the read-back compares see a flipped bit.
    {"no_ecc_bit_flip_data_pri_middle",
     R"({"nand": {"chip": "mt29f1g08abada", "faults": [
         {"kind": "bit_flip", "block": 9, "page": 3, "area": "main", "offset": 1000, "bit": 4}]}})",
     {ok, ok, ok, ok},
     {"check failed. <block 9, page 3>", "late developed bad block. <block 9>"},
     {},
     false,
     true},
    // The main table's page: the compare catches the flip, no copy lands
    // with it (the flip would call block 0 worn).
    {"no_ecc_bit_flip_bbt_main",
     R"({"nand": {"chip": "mt29f1g08abada", "faults": [
         {"kind": "bit_flip", "block": 1023, "page": 0, "area": "main", "offset": 0, "bit": 0}]}})",
     {ok, ok, ok, ok},
     {"check failed. <block 1023, page 0 >", "nand_bbt: Error while writing bad block table."},
     {},
     false,
     true},
    // The same, and a worn block in pri that its write erases, which updates
    // the table: both copies land then, and they are right.
    {"no_ecc_bit_flip_bbt_main_then_an_update",
     R"({"nand": {"chip": "mt29f1g08abada", "faults": [
         {"kind": "bit_flip", "block": 1023, "page": 0, "area": "main", "offset": 0, "bit": 0}]}})",
     {ok, ok, ok, ok},
     {"check failed. <block 1023, page 0 >", "nand_bbt: Error while writing bad block table."},
     {{9}},
     false,
     true,
     false,
     nullptr,
     700000,
     {},
     false,
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, NandFaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
