// The meta record's other users: the copy of stored ranges back into the
// NAND device record, and the sector-media set-up that reads it.
#include <cstring>
#include <string>

#include "nand/nand.h"
#include "programmer/meta.h"
#include "programmer/part_table.h"
#include "programmer/scratch.h"
#include "sdmmc/sm.h"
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
    ASSERT_EQ(nand_erase_block(block), 0);
    std::memcpy(page_data, table, 4096);
    std::memcpy(page_data + 4096, meta.data(), 2048);
    ASSERT_EQ(nand_prog_pages(block, 0, 3, page_data), 0);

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
    ASSERT_EQ(nand_erase_block(block), 0);
    std::memcpy(page_data, table, 4096);
    std::memcpy(page_data + 4096, meta.data(), 2048);
    ASSERT_EQ(nand_prog_pages(block, 0, 3, page_data), 0);

    uint8_t back[2048];
    EXPECT_EQ(flprog_get_meta(back), 0);
    EXPECT_EQ(std::memcmp(back, meta.data(), sizeof back), 0);
}

TEST_F(Meta, UpdatePartInfoIsForNandBootsOnly)
{
    sim::BoardConfig config;
    config.system_config = kSdBootStraps;
    boot(config);
    flnand.sblk[PART_ID_PRI] = 7777;
    EXPECT_EQ(flprog_update_part_info_from_meta(), 0);
    EXPECT_EQ(flnand.sblk[PART_ID_PRI], 7777u);
}

// Without a card every set-up fails before the meta record is read; a
// negative type does nothing at all.
TEST_F(Meta, SectorMediaSetUpWithoutACard)
{
    struct Row {
        int type;
        int result;
        const char* console;
    };
    const Row rows[] = {
        {-1, -1, ""},
        {5, -1, "Secotr-Media initial failure: 5\r\n"},
        {3, -1, "Secotr-Media initial failure: 3\r\n"},
        {11, -1, "Secotr-Media initial failure: 11\r\n"},
    };
    sim::BoardConfig config;
    config.system_config = kSdBootStraps;
    boot(config);
    for (const Row& r : rows) {
        G_smdev.part[PART_ID_PRI] = {12, 34};
        EXPECT_EQ(sm_dev_init(r.type), r.result) << r.type;
        EXPECT_EQ(new_console(), r.console) << r.type;
        EXPECT_EQ(G_smdev.is_init, 0u);
        EXPECT_EQ(G_smdev.part[PART_ID_PRI].sector_count, r.type < 0 ? 34u : 0u) << r.type;
    }
}

}  // namespace
