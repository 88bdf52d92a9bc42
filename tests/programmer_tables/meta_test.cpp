// The meta record's other users: the copy of stored ranges back into the
// NAND device record, and the sector-media set-up that reads it.
#include <cstring>
#include <string>

#include "firmware/nand/nand.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "firmware/sdmmc/sm.h"
#include "sim/nand/hamming_ecc.h"
#include "sim/nand/spare_layout.h"
#include "tables_fixture.h"

namespace {

using ::testing::HasSubstr;

class Meta : public TablesTest {};

TEST_F(Meta, UpdatePartInfoRestoresTheStoredRanges)
{
    boot();
    const StoredMeta stored = write_table_read_meta();
    const uint32_t pri_sblk = flnand.sblk[PART_ID_PRI];
    flnand.sblk[PART_ID_PRI] = 7777;
    flnand.nblk[PART_ID_RAW] = 1;
    EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
    EXPECT_EQ(flnand.sblk[PART_ID_PRI], pri_sblk);
    for (uint32_t id = 0; id < PART_NUM; id++)
        EXPECT_EQ((MetaEntry{flnand.sblk[id], flnand.nblk[id]}), stored.part[id]) << id;
}

// A stored range that leaves the device is not taken over: later writes
// would run past the last block.
TEST_F(Meta, UpdatePartInfoKeepsRangesThatLeaveTheDevice)
{
    boot();
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    ASSERT_EQ(flprog_set_part_table(table), 0);
    const uint32_t block = ptb_block();
    std::vector<uint8_t> meta = block_bytes(block, 4096, 2048);
    fw_header_set_word(meta.data(), 16 * PART_ID_ROM, 1000);
    fw_header_set_word(meta.data(), 16 * PART_ID_ROM + 4, 100);
    fw_header_set_word(meta.data(), 16 * PART_ID_DSP, 0xffffff00u);
    fw_header_set_word(meta.data(), 16 * PART_ID_DSP + 4, 0x200);
    fw_header_set_word(meta.data(), 16 * PART_ID_HAL, 20);
    fw_header_set_word(meta.data(), 16 * PART_ID_HAL + 4, 3);
    ASSERT_NO_FATAL_FAILURE(store_table_and_meta(table, meta));

    const uint32_t rom[2] = {flnand.sblk[PART_ID_ROM], flnand.nblk[PART_ID_ROM]};
    const uint32_t dsp[2] = {flnand.sblk[PART_ID_DSP], flnand.nblk[PART_ID_DSP]};
    EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
    EXPECT_EQ(flnand.sblk[PART_ID_ROM], rom[0]);
    EXPECT_EQ(flnand.nblk[PART_ID_ROM], rom[1]);
    EXPECT_EQ(flnand.sblk[PART_ID_DSP], dsp[0]);
    EXPECT_EQ(flnand.nblk[PART_ID_DSP], dsp[1]);
    EXPECT_EQ(flnand.sblk[PART_ID_HAL], 20u);
    EXPECT_EQ(flnand.nblk[PART_ID_HAL], 3u);
}

// Neither the magic nor the CRC is the reader's business.
TEST_F(Meta, ReaderReturnsTheRecordAsStored)
{
    boot();
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    ASSERT_EQ(flprog_set_part_table(table), 0);
    const uint32_t block = ptb_block();
    std::vector<uint8_t> meta = block_bytes(block, 4096, 2048);
    fw_header_set_word(meta.data(), 0x140, 0x12345678u);  // magic
    fw_header_set_word(meta.data(), 0x224, 0);            // crc32
    ASSERT_NO_FATAL_FAILURE(store_table_and_meta(table, meta));

    uint8_t back[2048];
    EXPECT_EQ(flprog_get_meta(back), 0);
    EXPECT_EQ(std::memcmp(back, meta.data(), sizeof back), 0);
}

// The meta record's write reports success only for pages a reader that
// checks the ECC takes: each page, as the chip holds it, differs from its
// stored code in at most one bit (the read-side check accepts one per
// request) and holds the record.
struct MetaWriteCase {
    const char* name;
    const char* chip;
    std::vector<sim::NandFault> faults;  // on ptb's first block
    int result;
};

void PrintTo(const MetaWriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class MetaWrite : public TablesTest, public ::testing::WithParamInterface<MetaWriteCase> {};

// Bits in which a page's stored codes differ from the codes of its data.
int differing_code_bits(const std::vector<uint8_t>& main, const std::vector<uint8_t>& spare)
{
    int bits = 0;
    for (uint32_t k = 0; k < main.size() / sim::kEccSectorSize; k++) {
        const auto code = sim::sector_stored_ecc(main.data() + k * sim::kEccSectorSize);
        for (uint32_t j = 0; j < sim::kEccCodeSize; j++)
            bits += __builtin_popcount(code[j] ^ spare[sim::ecc_offset(static_cast<uint32_t>(main.size()), k) + j]);
    }
    return bits;
}

TEST_P(MetaWrite, SucceedsOnlyForPagesThatReadBack)
{
    const MetaWriteCase& c = GetParam();
    boot(tables_board(c.chip));
    for (const sim::NandFault& f : c.faults)
        board().flash_io.add_fault(f);
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    EXPECT_EQ(flprog_set_part_table(table), c.result);

    const uint32_t block = ptb_block();
    const uint32_t first = 4096 / page_size();
    bool readable = true;
    for (uint32_t p = first; p < first + 2048 / page_size(); p++)
        readable &= differing_code_bits(main_of(block, p), spare_of(block, p)) <= 1;
    const StoredMeta stored = decode_meta(block_bytes(block, 4096, 2048));
    const bool holds_record = stored.magic == FLPROG_META_MAGIC && stored.crc == stored.crc_of_bytes;
    EXPECT_EQ(c.result == 0, readable && holds_record);
    if (c.result != 0) {
        EXPECT_THAT(new_console(), ::testing::EndsWith("set meta failed\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MetaWrite,
    ::testing::Values(
        MetaWriteCase{"clean", "", {}, 0},
        MetaWriteCase{"one_stored_code_flip", "", {sim::NandFault::bit_flip(1, 2, sim::NandArea::ecc, 1, 0)}, 0},
        // Data intact, but two flipped code bits: the read-back fails.
        MetaWriteCase{"two_stored_code_flips",
                      "",
                      {sim::NandFault::bit_flip(1, 2, sim::NandArea::ecc, 1, 0),
                       sim::NandFault::bit_flip(1, 2, sim::NandArea::ecc, 5, 3)},
                      FLPROG_ERR_META_SET},
        MetaWriteCase{"program_fails", "", {sim::NandFault::program_fail(1, 2, true)}, FLPROG_ERR_META_SET},
        // 512-byte pages: the record takes pages 8-11, read back one at a
        // time, so one flip on each of two pages passes.
        MetaWriteCase{"small_pages_a_flip_on_two_pages",
                      "k9f1208",
                      {sim::NandFault::bit_flip(1, 9, sim::NandArea::ecc, 0, 4),
                       sim::NandFault::bit_flip(1, 11, sim::NandArea::ecc, 2, 6)},
                      0},
        MetaWriteCase{"small_pages_two_flips_on_one_page",
                      "k9f1208",
                      {sim::NandFault::bit_flip(1, 10, sim::NandArea::ecc, 0, 4),
                       sim::NandFault::bit_flip(1, 10, sim::NandArea::ecc, 2, 6)},
                      FLPROG_ERR_META_SET}),
    [](const ::testing::TestParamInfo<MetaWriteCase>& info) { return std::string(info.param.name); });

TEST_F(Meta, UpdatePartInfoIsForNandBootsOnly)
{
    sim::BoardConfig config;
    config.system_config = kSdBootStraps;
    boot(config);
    flnand.sblk[PART_ID_PRI] = 7777;
    EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
    EXPECT_EQ(flnand.sblk[PART_ID_PRI], 7777u);
}

// The driver's report of an empty slot: four attempts of CMD8, CMD55 and
// CMD1 without an answer, then the give-up line.
std::string no_card_lines()
{
    std::string lines;
    for (int attempt = 0; attempt < 4; attempt++) {
        for (const char* cmd : {"0x0000081a", "0x0000371a", "0x00000102"})
            lines += std::string("sdmmc_command( ") + cmd + " ) [ 0x00000001 , 0x00008000 ] failed\r\n";
    }
    return lines + "sdmmc init fail\r\n";
}

// Without a card every set-up fails before the meta record is read, with
// the driver's result; a type the layer does not know fails before the
// driver is asked, and a negative type does nothing at all.
TEST_F(Meta, SectorMediaSetUpWithoutACard)
{
    struct Row {
        int type;
        int result;
        std::string console;
    };
    const Row rows[] = {
        {-1, -1, ""},
        {5, -1, "Secotr-Media initial failure: 5\r\n"},
        {3, -2, no_card_lines() + "Secotr-Media initial failure: 3\r\n"},
        {11, -2, no_card_lines() + "Secotr-Media initial failure: 11\r\n"},
    };
    boot(sd_tables_board(false));
    ASSERT_EQ(board().sdmmc.card(3), nullptr);
    ASSERT_EQ(board().sdmmc.card(11), nullptr);
    for (const Row& r : rows) {
        G_smdev.part[PART_ID_PRI] = {12, 34};
        EXPECT_EQ(sm_dev_init(r.type), r.result) << r.type;
        EXPECT_EQ(new_console(), r.console) << r.type;
        EXPECT_EQ(G_smdev.is_init, 0u);
        EXPECT_EQ(G_smdev.part[PART_ID_PRI].sector_count, r.type < 0 ? 34u : 0u) << r.type;
    }
}

// The table writer stores the meta record behind the table on the card; a
// later meta-based set-up of the same card takes its layout from there.
TEST_F(Meta, SectorMediaSetUpReadsTheRecordAnEarlierRunWrote)
{
    boot_sd();
    const sm_dev layout = G_smdev;
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    ASSERT_EQ(flprog_set_part_table(table), 0);
    EXPECT_EQ(new_console(), "");

    // The record as the card holds it, 8 sectors behind the table's start.
    const StoredMeta stored = decode_meta(card_bytes(layout.part[PART_ID_PTB].start_sector + 8, 4));
    EXPECT_EQ(stored.magic, 0x33219fbdu);
    EXPECT_EQ(stored.crc, stored.crc_of_bytes);
    EXPECT_TRUE(stored.tail_zero);
    for (uint32_t id = 0; id < PART_NUM; id++) {
        EXPECT_EQ(stored.part[id], (MetaEntry{layout.part[id].start_sector, layout.part[id].sector_count})) << id;
        EXPECT_EQ(stored.part_dev[id], uint32_t{PART_DEV_SM}) << id;
        EXPECT_EQ(stored.names[id], g_part_str[id]) << id;
    }

    // A later run: the record only, whatever the layer held before.
    std::memset(&G_smdev, 0, sizeof G_smdev);
    EXPECT_EQ(sm_dev_init(static_cast<int>(kSdSlot)), 0);
    EXPECT_EQ(new_console(), "");
    EXPECT_EQ(G_smdev.is_init, 1u);
    EXPECT_EQ(G_smdev.total_sectors, layout.total_sectors);
    for (uint32_t id = 0; id < PART_NUM; id++) {
        EXPECT_EQ(G_smdev.part[id].start_sector, layout.part[id].start_sector) << id;
        EXPECT_EQ(G_smdev.part[id].sector_count, layout.part[id].sector_count) << id;
    }

    // A record with other ranges (as another build would leave it) is
    // taken as it stands; one past the card's end gives no sectors.
    std::vector<uint8_t> meta = card_bytes(layout.part[PART_ID_PTB].start_sector + 8, 4);
    fw_header_set_word(meta.data(), 16 * PART_ID_PRI, 50000);
    fw_header_set_word(meta.data(), 16 * PART_ID_PRI + 4, 1234);
    fw_header_set_word(meta.data(), 16 * PART_ID_ROM, layout.total_sectors - 10);
    fw_header_set_word(meta.data(), 16 * PART_ID_ROM + 4, 11);
    for (uint32_t i = 0; i < 4; i++)
        board().sdmmc.card(kSdSlot)->storage().write(layout.part[PART_ID_PTB].start_sector + 8 + i,
                                                     meta.data() + 512 * i);
    EXPECT_EQ(sm_dev_init(static_cast<int>(kSdSlot)), 0);
    EXPECT_EQ(G_smdev.part[PART_ID_PRI].start_sector, 50000u);
    EXPECT_EQ(G_smdev.part[PART_ID_PRI].sector_count, 1234u);
    EXPECT_EQ(G_smdev.part[PART_ID_ROM].start_sector, 0u);
    EXPECT_EQ(G_smdev.part[PART_ID_ROM].sector_count, 0u);
    EXPECT_EQ(G_smdev.part[PART_ID_DSP].start_sector, layout.part[PART_ID_DSP].start_sector);
}

// A card that refuses the record's sector: the table writer reports it.
TEST_F(Meta, SectorMediaRecordWriteFailure)
{
    boot_sd(sd_tables_board(true, {sim::SdFault::write_fail(4 + 8 + 1)}));
    ASSERT_EQ(G_smdev.part[PART_ID_PTB].start_sector, 4u);
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    EXPECT_EQ(flprog_set_part_table(table), FLPROG_ERR_META_SET);
    EXPECT_THAT(new_console(), ::testing::EndsWith("set meta failed\r\n"));
}

}  // namespace
