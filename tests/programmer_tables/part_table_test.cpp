// The partition table, meta record and log in flash: where they land, what
// the writer repairs, and what the readers return.
#include <cstring>
#include <string>

#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/meta.h"
#include "firmware/programmer/part_table.h"
#include "tables_fixture.h"

namespace {

using ::testing::Each;
using ::testing::HasSubstr;

// The device defaults put this string at the start of the command line field. Its 57 characters
// also mark where the zero fill must begin, so the tests take its size() for the offset of the
// tail.
const std::string kCmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";

// The fields of a stored table that the tests look at.
struct StoredTable {
    // Offsets are from the start of the 4096-byte record. Entries take 28 bytes, seven words with
    // the magic as word 6, so entry_word(3, 6) reads bytes 108 to 111. The device area at 0x380
    // leaves room for 32 such entries before it.
    std::vector<uint8_t> bytes;
    uint32_t entry_word(int id, int word) const { return le32(&bytes[28 * id + 4 * word]); }
    const uint8_t* dev() const { return &bytes[0x380]; }
    std::string cmdline() const { return reinterpret_cast<const char*>(dev() + 0x22); }
    // The magic follows a 1024-byte command line at 0x22 and 232 bytes of settings at 0x422. It
    // lies at record offset 0x88a, which is not word aligned, hence the bytewise read.
    uint32_t dev_magic() const { return le32(dev() + 0x50a); }
};

class PartTable : public TablesTest {
protected:
    StoredTable stored_table(uint32_t block) { return {block_bytes(block, 0, 4096)}; }
};

struct PlacementCase {
    const char* chip;
    std::vector<uint32_t> table_pages, meta_pages, log_pages;
};

class Placement : public PartTable, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, TableMetaAndLogShareTheFirstBlockOfPtb)
{
    const PlacementCase& c = GetParam();
    boot(tables_board(c.chip));
    // Non-zero values in one entry let the checks below tell a stored log from a blank one.
    fw_prog_log.entry[PART_ID_PRI].status = FLPROG_ERR_PROG_IMG;
    fw_prog_log.entry[PART_ID_PRI].failed_count = 2;
    std::vector<uint8_t> written(4096, 0xff);
    ASSERT_EQ(flprog_set_part_table(written.data()), 0);  // leaves the repaired table in written
    ASSERT_EQ(flprog_set_fw_prog_log(), 0);

    const uint32_t block = flnand.sblk[PART_ID_PTB];
    const uint32_t P = page_size();
    // Compares one whole page with the part of the record that belongs there. With 512-byte pages,
    // page 13 starts at byte 6656 of the block, which is byte 512 of a record placed at 6144. The
    // page must not lie before the record, or the unsigned subtraction wraps.
    auto page_holds = [&](uint32_t page, uint32_t record_offset, const std::vector<uint8_t>& record) {
        const std::vector<uint8_t> m = main_of(block, page);
        return std::equal(m.begin(), m.end(), record.begin() + (page * P - record_offset));
    };
    for (uint32_t page : c.table_pages)
        EXPECT_TRUE(page_holds(page, 0, written)) << page;
    EXPECT_EQ(stored_table(block).dev_magic(), FLPROG_PTB_MAGIC);

    const StoredMeta meta = decode_meta(block_bytes(block, 4096, 2048));
    for (uint32_t page : c.meta_pages)
        EXPECT_FALSE(page_erased(block, page)) << page;
    EXPECT_EQ(meta.magic, FLPROG_META_MAGIC);
    // The stored checksum is held against one that decode_meta computes itself, so a wrong
    // firmware checksum cannot confirm itself.
    EXPECT_EQ(meta.crc, meta.crc_of_bytes);

    const std::vector<uint8_t> log = block_bytes(block, 6144, 2048);
    for (uint32_t page : c.log_pages)
        EXPECT_TRUE(page_holds(page, 6144, log)) << page;
    // This comparison ties the flash contents to the log in RAM; the field checks after it pin the
    // byte layout, which a plain memcmp of the struct would not show.
    EXPECT_EQ(std::memcmp(log.data(), &fw_prog_log, 2048), 0);
    // Log entries are 20 bytes each from 0x104 on, with the status at +4, the failure count at +8
    // and an eight-byte name at +12.
    const uint8_t* pri = &log[0x104 + 20 * PART_ID_PRI];
    EXPECT_EQ(static_cast<int32_t>(le32(pri + 4)), FLPROG_ERR_PROG_IMG);
    EXPECT_EQ(le32(pri + 8), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pri + 12), 3), "pri");
    // The length is given explicitly because a string built from the literal alone would end at
    // the first zero, and the padding of the name would go unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&log[0x104 + 20 * PART_ID_STG2 + 12]), 8),
              std::string("stg2\0\0\0\0", 8));

    // Nothing behind the log, and the rest of the partition erased.
    EXPECT_TRUE(page_erased(block, c.log_pages.back() + 1));
    for (uint32_t b = block + 1; b < flnand.sblk[PART_ID_PTB] + flnand.nblk[PART_ID_PTB]; b++)
        EXPECT_TRUE(block_erased(b)) << b;
}

// The three records start at bytes 0, 4096 and 6144 whatever the page size. With 512-byte pages
// that gives 4096 / 512 = 8 pages for the table, then four pages each for meta and log.
INSTANTIATE_TEST_SUITE_P(
    PageSizes, Placement,
    ::testing::Values(PlacementCase{"", {0, 1}, {2}, {3}},
                      PlacementCase{"hy27us08121b", {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}}));

TEST_F(PartTable, AllFfTableBecomesEmptyValidEntriesAndDefaults)
{
    boot();
    uint8_t table[4096];
    // With every byte 0xff no magic word can match, so each entry and the device area take the
    // repair path.
    std::memset(table, 0xff, sizeof table);
    ASSERT_EQ(flprog_set_part_table(table), 0);

    const StoredTable t = stored_table(flnand.sblk[PART_ID_PTB]);
    EXPECT_EQ(std::memcmp(t.bytes.data(), table, 4096), 0);  // the caller keeps the repairs
    for (int id = 0; id < PART_IMAGE_NUM; id++) {
        for (int w = 0; w < 6; w++)
            EXPECT_EQ(t.entry_word(id, w), 0u) << id;
        EXPECT_EQ(t.entry_word(id, 6), FLPROG_PTB_MAGIC) << id;
    }
    EXPECT_THAT(std::vector<uint8_t>(t.dev(), t.dev() + 0x21), Each(0));  // sn, usbdl_mode
    EXPECT_EQ(t.dev()[0x21], 1);                                          // auto_boot
    EXPECT_EQ(t.cmdline(), kCmdline);
    // Starts right behind the string and runs to the end of the field. Its last byte, dev + 0x421,
    // must be zero here too, although flprog_get_dev_param alone leaves that byte as it was.
    EXPECT_THAT(std::vector<uint8_t>(t.dev() + 0x22 + kCmdline.size(), t.dev() + 0x422), Each(0));
    EXPECT_THAT(std::vector<uint8_t>(t.dev() + 0x422, t.dev() + 0x50a), Each(0));  // settings
    EXPECT_EQ(t.dev_magic(), FLPROG_PTB_MAGIC);

    uint8_t back[4096];
    EXPECT_EQ(flprog_get_part_table(back), 0);
    EXPECT_EQ(std::memcmp(back, table, 4096), 0);
}

// The device area is replaced by the defaults only when its magic is wrong;
// an entry only when its own magic is wrong.
TEST_F(PartTable, RepairsOnlyWhatCarriesAWrongMagic)
{
    struct Row {
        bool dev_magic_ok;
    };
    for (const Row& r : {Row{true}, Row{false}}) {
        // A fresh board for each row, so the table stored by the first row cannot satisfy the
        // checks of the second.
        boot();
        uint8_t table[4096] = {};
        for (int id = 0; id < PART_IMAGE_NUM; id++) {
            // Each entry gets its own byte pattern in its six data words, 0x11 for id 0 and 0x55
            // for id 4, so an entry that was cleared or moved shows up. The magic behind them is
            // set separately.
            std::memset(table + 28 * id, 0x11 * (id + 1), 24);
            fw_header_set_word(table + 28 * id, 24, id == 3 ? 0x12345678u : FLPROG_PTB_MAGIC);
        }
        uint8_t* dev = table + 0x380;
        std::memcpy(dev, "SN-0042", 7);
        dev[0x20] = 1;  // usbdl_mode
        dev[0x21] = 0;  // auto_boot
        std::strcpy(reinterpret_cast<char*>(dev + 0x22), "console=ttyS0");
        std::memset(dev + 0x422, 0x5a, 232);
        // In the other row the word stays zero from the initializer, which counts as a wrong magic
        // although the rest of the area is filled in.
        if (r.dev_magic_ok)
            fw_header_set_word(dev, 0x50a, FLPROG_PTB_MAGIC);
        ASSERT_EQ(flprog_set_part_table(table), 0);

        const StoredTable t = stored_table(flnand.sblk[PART_ID_PTB]);
        // Entry 3 must come back cleared while its neighbours keep their data, for example
        // 0x55555555 for id 4. That shows the repair works entry by entry.
        for (int id = 0; id < PART_IMAGE_NUM; id++)
            EXPECT_EQ(t.entry_word(id, 0), id == 3 ? 0u : 0x11111111u * (id + 1)) << id;
        EXPECT_EQ(t.entry_word(3, 6), FLPROG_PTB_MAGIC);
        EXPECT_EQ(t.dev_magic(), FLPROG_PTB_MAGIC);
        if (r.dev_magic_ok) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.dev()), 7), "SN-0042");
            EXPECT_EQ(t.dev()[0x20], 1);
            EXPECT_EQ(t.dev()[0x21], 0);
            EXPECT_EQ(t.cmdline(), "console=ttyS0");
            EXPECT_EQ(t.dev()[0x422], 0x5a);
        } else {
            EXPECT_THAT(std::vector<uint8_t>(t.dev(), t.dev() + 0x21), Each(0));
            EXPECT_EQ(t.dev()[0x21], 1);
            EXPECT_EQ(t.cmdline(), kCmdline);
            EXPECT_THAT(std::vector<uint8_t>(t.dev() + 0x422, t.dev() + 0x50a), Each(0));
        }
    }
}

TEST(DevParam, DefaultsOverwriteTheCommandLineButItsLastByte)
{
    uint8_t table[4096];
    // The fill value is neither a default nor zero, so a byte the function does not write still
    // reads 'x' afterwards.
    std::memset(table, 'x', sizeof table);
    flprog_get_dev_param(table);
    const uint8_t* cmdline = table + 0x3a2;
    EXPECT_EQ(table[0x3a1], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cmdline)), kCmdline);
    // The zeros run from byte 57 to byte 1022 of the field, one short of its 1024 bytes.
    EXPECT_THAT(std::vector<uint8_t>(cmdline + kCmdline.size(), cmdline + 1023), Each(0));
    EXPECT_EQ(cmdline[1023], 'x');
    EXPECT_EQ(table[0x3a0], 'x');  // usbdl_mode untouched
}

// Where the first block of ptb is bad, or worn, the table still lands and is
// found.
struct FirstBlockCase {
    const char* name;
    bool factory_bad;          // else worn (marker on page 2)
    uint32_t expected_offset;  // from the partition's first block
};

class FirstBlock : public PartTable, public ::testing::WithParamInterface<FirstBlockCase> {};

TEST_P(FirstBlock, TableLandsInTheFirstBlockThatTakesIt)
{
    const FirstBlockCase& c = GetParam();
    const uint32_t first = 1;  // ptb follows the one-block bst
    // The marker has to be set from the callback: the chips exist by then, but nand_dev_init has
    // not yet looked for bad blocks. Set after boot() it would come too late for the state checked
    // below.
    boot(tables_board("", c.factory_bad ? std::vector<uint32_t>{first} : std::vector<uint32_t>{}), [&] {
        if (!c.factory_bad)
            set_marker(first, 2);
    });
    // A bad first block does not shift the partition itself; only the place of the table within it
    // changes, which is why the expected offset counts from here.
    ASSERT_EQ(flnand.sblk[PART_ID_PTB], first);
    if (!c.factory_bad) {
        ASSERT_EQ(nand_isbad_bbt(first), NAND_BB_LATE);
    }

    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    ASSERT_EQ(flprog_set_part_table(table), 0);
    // With the factory-bad block the table is expected in block 1 + 1 = 2, with the worn one in
    // block 1 itself.
    const StoredTable t = stored_table(first + c.expected_offset);
    EXPECT_EQ(t.dev_magic(), FLPROG_PTB_MAGIC);
    EXPECT_EQ(decode_meta(block_bytes(first + c.expected_offset, 4096, 2048)).magic, FLPROG_META_MAGIC);

    uint8_t back[4096];
    EXPECT_EQ(flprog_get_part_table(back), 0);
    EXPECT_EQ(std::memcmp(back, table, 4096), 0);
    uint8_t meta[2048];
    EXPECT_EQ(flprog_get_meta(meta), 0);
    EXPECT_EQ(le32(meta + 0x140), FLPROG_META_MAGIC);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstBlock,
                         ::testing::Values(FirstBlockCase{"FactoryBad", true, 1},
                                           // the table writer's erase returns it to good
                                           FirstBlockCase{"Worn", false, 0}),
                         [](const ::testing::TestParamInfo<FirstBlockCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PartTable, NoUsableBlockFailsEveryReaderAndWriter)
{
    boot(tables_board("", {1, 2}));  // both blocks of ptb
    uint8_t table[4096];
    // Zeros beforehand prove that the 0xff bytes found after the failed read were put there by the
    // reader.
    std::memset(table, 0, sizeof table);
    EXPECT_EQ(flprog_get_part_table(table), FLPROG_ERR_PTB_GET);
    EXPECT_THAT(std::vector<uint8_t>(table, table + 4096), Each(0xff));
    EXPECT_EQ(flprog_set_part_table(table), FLPROG_ERR_PTB_SET);
    EXPECT_EQ(flprog_set_meta(), FLPROG_ERR_META_SET);
    EXPECT_EQ(flprog_set_fw_prog_log(), FLPROG_ERR_LOG_SET);

    uint8_t record[2048];
    EXPECT_EQ(flprog_get_meta(record), FLPROG_ERR_META_GET);
    EXPECT_THAT(std::vector<uint8_t>(record, record + 2048), Each(0xff));
    // The buffer still holds 0xff from the failed meta read, so the zeros below come from the log
    // reader. The two readers leave different fills on failure, and callers see them.
    EXPECT_EQ(flprog_get_fw_prog_log(record), FLPROG_ERR_LOG_GET);
    EXPECT_THAT(std::vector<uint8_t>(record, record + 2048), Each(0));

    // Taken once for all checks, since new_console() hands out each piece of output a single time.
    const std::string out = new_console();
    EXPECT_THAT(out, HasSubstr("Get ptb failed\r\n"));
    EXPECT_THAT(out, HasSubstr("Set ptb failed\r\n"));
    EXPECT_THAT(out, HasSubstr("set meta failed\r\n"));
    EXPECT_THAT(out, HasSubstr("Set log failed.\r\n"));
    EXPECT_THAT(out, HasSubstr("Get meta failed\r\n"));
    EXPECT_THAT(out, HasSubstr("Get log failed.\r\n"));
}

TEST_F(PartTable, LogRoundTrip)
{
    boot();
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    // The table goes first because its writer erases the block that the log shares.
    ASSERT_EQ(flprog_set_part_table(table), 0);
    for (uint32_t id = 0; id < PART_NUM; id++) {
        fw_prog_log.entry[id].last_prog = 1;
        // A different status for each id, 0, -1, -2 and so on, exposes swapped entries and a lost
        // sign.
        fw_prog_log.entry[id].status = -static_cast<int32_t>(id);
    }
    ASSERT_EQ(flprog_set_fw_prog_log(), 0);
    uint8_t back[2048];
    EXPECT_EQ(flprog_get_fw_prog_log(back), 0);
    EXPECT_EQ(std::memcmp(back, &fw_prog_log, sizeof back), 0);
}

// On a sector-media boot whose card was never set up the readers fail at
// once instead of asking a controller that never answers; the table writer
// has an empty range, writes nothing and fails.
TEST_F(PartTable, SectorMediaBootWithoutCard)
{
    sim::BoardConfig config;
    // Only the straps are set and no card is added. Plain boot() is used rather than boot_sd(),
    // which would try to set the card up and fail its assertions.
    config.system_config = kSdBootStraps;
    boot(config);
    uint8_t table[4096];
    EXPECT_EQ(flprog_get_part_table(table), FLPROG_ERR_PTB_GET);
    EXPECT_THAT(std::vector<uint8_t>(table, table + 4096), Each(0xff));
    uint8_t record[2048];
    EXPECT_EQ(flprog_get_meta(record), FLPROG_ERR_META_GET);
    EXPECT_EQ(flprog_set_part_table(table), FLPROG_ERR_PTB_SET);
    EXPECT_EQ(flprog_set_fw_prog_log(), FLPROG_ERR_LOG_SET);
    EXPECT_EQ(flprog_get_fw_prog_log(record), FLPROG_ERR_LOG_GET);
    // The NAND was brought up by boot() as well, so this shows that the failed writers did not
    // fall back to it.
    for (uint32_t b = 0; b < 8; b++)
        EXPECT_TRUE(block_erased(b)) << b;
}

}  // namespace
