// The summary of a run that starts from an earlier run's dump, with faults
// from the board file, against what the programmer itself reads from the
// dump that run leaves: its own search for the bad block table copies, the
// table it takes into use, and its readers of the meta record and the
// partition table, run on a fresh board holding that dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "sim/board.h"
#include <nlohmann/json.hpp>

#include "firmware/programmer/flprog.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware_state.h"
#include "host/crc32.h"
#include "host/hex.h"
#include "host/pack.h"
#include "hostflow_support.h"
#include "platform_up.h"

namespace {

using namespace hostflow;

constexpr int kBld = 2, kHal = 3;

uint32_t word_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// What the programmer reads from a flash: where its search finds the two
// table copies, the state the table it then takes into use gives every
// block, and the two records as its readers return them (all 0xff when a
// reader fails).
struct ProgrammersView {
    int32_t main_block = -1, mirror_block = -1;
    uint8_t main_version = 0, mirror_version = 0;
    bool table_in_use = false;
    std::vector<int> states;  // NAND_BB_* of every block of the first chip
    std::vector<uint8_t> meta = std::vector<uint8_t>(PART_META_SIZE);
    std::vector<uint8_t> table = std::vector<uint8_t>(PART_TABLE_SIZE);
};

void read_as_the_programmer(void* arg)
{
    ProgrammersView& v = *static_cast<ProgrammersView*>(arg);
    platform_up();
    nand_init();
    nand_reset();
    // The search on copies of the descriptors: the load below may rewrite
    // a copy and change them.
    nand_bbt_descr main = bbt_main_descr, mirror = bbt_mirror_descr;
    search_bbt(&main);
    search_bbt(&mirror);
    v.main_block = main.block;
    v.mirror_block = mirror.block;
    v.main_version = main.version;
    v.mirror_version = mirror.version;
    v.table_in_use = nand_has_bbt() == 1;
    for (uint32_t b = 0; b < flnand.blocks_per_bank; ++b)
        v.states.push_back(nand_is_bad_block(b));
    uint8_t meta[PART_META_SIZE], table[PART_TABLE_SIZE];
    flprog_get_meta(meta);
    flprog_get_part_table(table);
    v.meta.assign(meta, meta + sizeof meta);
    v.table.assign(table, table + sizeof table);
}

// From the programmer's load-time state, as a fresh run would start.
ProgrammersView programmers_view(const std::string& dump)
{
    firmware_state_restore();
    sim::BoardConfig config;
    config.nand.initial_dump = dump;
    sim::Board board(config);
    ProgrammersView v;
    host_attach_board(&board);
    EXPECT_TRUE(host_run_on_dram_stack(read_as_the_programmer, &v));
    host_attach_board(nullptr);
    EXPECT_THAT(board.errors(), ::testing::IsEmpty());
    return v;
}

// The summary's flash part shows what the programmer reads.
void expect_the_programmers_records(const nlohmann::json& flash, const ProgrammersView& v)
{
    const auto& tables = flash["bad_block_tables"];
    for (const auto& [name, block, version] :
         {std::tuple{"main", v.main_block, v.main_version}, std::tuple{"mirror", v.mirror_block, v.mirror_version}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(tables[name].is_null() ? -1 : tables[name]["block"].get<int>(), block);
        if (block >= 0) {
            EXPECT_EQ(tables[name]["version"], version);
        }
    }
    // The copy in use is the main one in these runs: its bad blocks are the
    // ones the programmer's table holds.
    ASSERT_TRUE(v.table_in_use && v.main_block >= 0);
    std::map<int, std::string> listed, held;
    for (const auto& b : tables["main"]["bad_blocks"])
        listed[b["block"].get<int>()] = b["state"];
    for (size_t b = 0; b < v.states.size(); ++b)
        if (v.states[b] != NAND_BB_GOOD)
            held[int(b)] = v.states[b] == NAND_BB_INITIAL ? "factory bad" : "worn";
    EXPECT_EQ(listed, held);

    if (word_at(v.meta, 0x140) != FLPROG_META_MAGIC) {
        EXPECT_TRUE(flash["meta"].is_null()) << "the programmer reads no meta record";
    } else {
        ASSERT_FALSE(flash["meta"].is_null()) << "the programmer reads a meta record";
        EXPECT_EQ(flash["meta"]["crc32"], host::hex(word_at(v.meta, 0x224)));
        for (int id = 0; id < 20; ++id) {
            EXPECT_EQ(flash["meta"]["partitions"][id]["first_block"], word_at(v.meta, 16 * id)) << id;
            EXPECT_EQ(flash["meta"]["partitions"][id]["blocks"], word_at(v.meta, 16 * id + 4)) << id;
        }
    }
    if (word_at(v.table, 0x88a) != FLPROG_PTB_MAGIC) {
        EXPECT_TRUE(flash["partition_table"].is_null()) << "the programmer reads no partition table";
    } else {
        ASSERT_FALSE(flash["partition_table"].is_null()) << "the programmer reads a partition table";
        for (int id = 0; id < 15; ++id) {
            const auto& e = flash["partition_table"]["entries"][id];
            EXPECT_EQ(e["valid"], word_at(v.table, 28 * id + 24) == FLPROG_PTB_MAGIC) << id;
            if (e.contains("crc32")) {
                EXPECT_EQ(e["crc32"], host::hex(word_at(v.table, 28 * id))) << id;
                EXPECT_EQ(e["img_len"], word_at(v.table, 28 * id + 12)) << id;
            }
        }
    }
}

class RerunSummaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(FLASHKILN_PROGRAMMER_IMAGE))
            GTEST_SKIP() << "no programmer image (the ARM cross build is off)";
    }
    // A packed file of plain images behind the programmer.
    static std::string packed(const std::string& name, const std::map<int, std::vector<uint8_t>>& payloads)
    {
        std::vector<host::PackImage> images;
        for (const auto& [id, payload] : payloads) {
            images.push_back({id, {payload}, {}});
            images.back().fields.ver_date = host::header_date(2026, 12, 18);
        }
        std::string error;
        const auto p = host::pack_program(read_file(FLASHKILN_PROGRAMMER_IMAGE), images, error);
        EXPECT_TRUE(p) << error;
        const std::string path = temp_path(name + ".bin");
        write_file(path, p ? p->bytes : std::vector<uint8_t>{});
        return path;
    }
    // An emulated run (stateless: as many as a test needs) of the board
    // file's text; its summary's flash part, the dump in dump.
    static nlohmann::json run(const std::string& fw, const std::string& board, const std::string& dump)
    {
        const std::string board_file = temp_path(dump + ".board.json"), json = temp_path(dump + ".json");
        write_text(board_file, board);
        const Cli r =
            flashkiln({"emulate", fw, "--board", board_file, "-q", "--json", json, "--dump", temp_path(dump)});
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(read_text(json))["flash"];
    }
    static std::string read_text(const std::string& path)
    {
        const auto bytes = read_file(path);
        return std::string(bytes.begin(), bytes.end());
    }
};

// A first run programs bld and hal into the default board; a second run
// from its dump programs a new bld, with one fault from the board file.
TEST_F(RerunSummaryTest, TheSummaryShowsTheRecordsTheProgrammerReads)
{
    const auto new_bld = noise(150000, 12);
    const uint32_t new_bld_crc = host::crc32_ieee(new_bld.data(), new_bld.size());
    const struct {
        const char* name;
        const char* board;            // the second run's "nand" members besides its initial dump
        int meta_block, table_block;  // -1: none
        int main_block, mirror_block;
    } cases[] = {
        // The table's block cannot be erased: marked worn, the table and
        // meta record go into block 2, and block 1 keeps the first run's.
        {"erase_fail_in_the_table_block", R"("faults": [{"kind": "erase_fail", "block": 1}])", 2, 2, 1023, 1022},
        // The last block turns factory bad with the first run's main copy
        // in it: the copies go one block lower, the stale one stays.
        {"stale_table_copy_in_a_factory_bad_block", R"("factory_bad": [1023])", 1, 1, 1022, 1021},
        // A flipped data bit in the meta record's page, behind the part
        // under its CRC: the record does not read, the table beside it does.
        {"meta_page_fails_the_ecc_check",
         R"("faults": [{"kind": "bit_flip", "block": 1, "page": 2, "area": "main", "offset": 1000, "bit": 3}])", -1, 1,
         1023, 1022},
    };
    const std::string first_fw = packed("first", {{kBld, noise(200000, 2)}, {kHal, noise(5000, 3)}});
    run(first_fw, "{}", "first.nand");
    const std::string second_fw = packed("second", {{kBld, new_bld}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dump = std::string(c.name) + ".nand";
        const nlohmann::json flash =
            run(second_fw, R"({"nand": {"initial_dump": ")" + temp_path("first.nand") + "\", " + c.board + "}}", dump);
        expect_the_programmers_records(flash, programmers_view(temp_path(dump)));

        EXPECT_EQ(flash["meta"].is_null() ? -1 : flash["meta"]["block"].get<int>(), c.meta_block);
        EXPECT_EQ(flash["partition_table"].is_null() ? -1 : flash["partition_table"]["block"].get<int>(),
                  c.table_block);
        EXPECT_EQ(flash["bad_block_tables"]["main"]["block"], c.main_block);
        EXPECT_EQ(flash["bad_block_tables"]["mirror"]["block"], c.mirror_block);
        EXPECT_TRUE(flash["bad_block_tables"]["copies_agree"]);
        if (flash["partition_table"].is_null())
            continue;
        const auto& entries = flash["partition_table"]["entries"];
        EXPECT_EQ(entries[kHal]["img_len"], 5000);
        EXPECT_EQ(entries[kBld]["crc32"], host::hex(new_bld_crc));
        EXPECT_EQ(entries[kBld]["img_len"], new_bld.size());
    }
}

}  // namespace
