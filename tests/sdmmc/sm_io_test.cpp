// Byte-length writes and reads, the zero-fill erase and the boot-parameter
// record of the sector-media layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/arch/io.h"
#include "firmware/programmer/partition.h"
#include "sd_fixture.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sm.h"

namespace {

using sim::SdCardKind;
using sim::SdFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kBuf = 0xc1100000u;

uint8_t* dram(uint32_t addr)
{
    return static_cast<uint8_t*>(dram_ptr(addr));
}

// Each test starts with the card in slot 3 laid out and an empty command list. Faults are given to
// the card model at construction, so they are already present while set-up runs and must not make
// it fail.
class SmIoTest : public SdBoardTest {
protected:
    explicit SmIoTest(std::vector<SdFault> faults = {})
        : SdBoardTest(board_with({card_config(SdCardKind::sdhc, 3, 1ull << 30, std::move(faults))}))
    {
    }
    void SetUp() override
    {
        for (uint32_t& dev : g_part_dev)
            dev = PART_DEV_SM;
        ASSERT_EQ(sm_dev_init_flprog(3), 0) << console();
        commands.clear();
    }
};

// Whole sectors move in one command and a remainder in another: 1000 is 512 + 488, so two sectors
// and two commands, while 1536 is three sectors in one command. Length 0 gives -1 and starts no
// transfer.
struct LengthCase {
    int len;
    int result;
    uint32_t sectors;  // touched on the card
    uint32_t commands;
};

TEST_F(SmIoTest, WriteByLengthFillsWholeSectorsAndTheStartOfTheLast)
{
    const LengthCase cases[] = {{1000, 0, 2, 2}, {512, 0, 1, 1}, {100, 0, 1, 1}, {1536, 0, 3, 1}, {0, -1, 0, 0}};
    uint32_t sector = 500;
    for (const LengthCase& c : cases) {
        const auto old = pattern(4 * 512, 90 + sector);
        store(3, sector, old);
        // One byte more than asked keeps the buffer non-empty for length 0, and puts a nonzero
        // byte after the data that would show up if it replaced the zero fill.
        const auto data = pattern(static_cast<size_t>(c.len) + 1, sector);
        std::memcpy(dram(kBuf), data.data(), data.size());
        commands.clear();

        EXPECT_EQ(sm_write_sector(sector, dram(kBuf), c.len), c.result) << c.len;

        EXPECT_EQ(transfers().size(), c.commands) << c.len;
        const auto now = stored(3, sector, 4);
        // The data, then zeros to the end of the last sector written, then
        // the old contents untouched.
        std::vector<uint8_t> expected(data.begin(), data.begin() + c.len);
        // For 1000 bytes this adds 24 zeros, up to 1024.
        expected.resize(c.sectors * 512, 0);
        expected.insert(expected.end(), old.begin() + c.sectors * 512, old.end());
        EXPECT_EQ(now, expected) << c.len;
        // A step of 8 exceeds the 4 sectors checked, so no case sees another's writes.
        sector += 8;
    }
    EXPECT_THAT(console(), IsEmpty());
}

TEST_F(SmIoTest, ReadByLengthCopiesOnlyTheBytesAsked)
{
    const auto data = pattern(3 * 512, 5);
    store(3, 700, data);
    const LengthCase cases[] = {{1000, 0, 2, 2}, {300, 0, 1, 1}, {1024, 0, 2, 1}, {0, -1, 0, 0}};
    for (const LengthCase& c : cases) {
        std::memset(dram(kBuf), 0xcc, 2048);
        commands.clear();
        EXPECT_EQ(sm_read_sector(700, dram(kBuf), c.len), c.result) << c.len;
        EXPECT_EQ(std::memcmp(dram(kBuf), data.data(), static_cast<size_t>(c.len)), 0) << c.len;
        // The byte just past the length keeps its fill. Pattern bytes are odd, so a copied one
        // could not equal 0xcc.
        EXPECT_EQ(dram(kBuf)[c.len], 0xcc) << c.len;
        EXPECT_EQ(transfers().size(), c.commands) << c.len;
    }
}

class SmIoFaultTest : public SmIoTest {
protected:
    SmIoFaultTest() : SmIoTest({SdFault::write_crc(600)}) {}
};

// 1200 bytes are 1024 + 176. The command for the two whole sectors hits the fault at 600, the
// second command is still sent, and its success does not hide the first failure.
TEST_F(SmIoFaultTest, FailedWholeSectorsAreReportedEvenWhenThePartialSectorWorks)
{
    const auto data = pattern(1200, 3);
    std::memcpy(dram(kBuf), data.data(), data.size());
    // Sectors 600 and 601 fail; the partial sector 602 is written.
    EXPECT_EQ(sm_write_sector(600, dram(kBuf), 1200), -1);
    EXPECT_EQ(transfers().size(), 2u);
    std::vector<uint8_t> tail(data.begin() + 1024, data.end());
    tail.resize(512, 0);
    EXPECT_EQ(stored(3, 602, 1), tail);
    EXPECT_EQ(console().rfind("sdmmc_write_sector() failed (0x", 0), 0u);

    // A failing partial sector alone is reported too.
    EXPECT_EQ(sm_write_sector(600, dram(kBuf), 100), -1);
}

class SmReadFaultTest : public SmIoTest {
protected:
    SmReadFaultTest() : SmIoTest({SdFault::read_crc(801)}) {}
};

// 700 bytes are 512 + 188. Sector 800 reaches the buffer before the read of 801 fails, so a result
// of -1 does not mean that the whole buffer is unchanged.
TEST_F(SmReadFaultTest, FailedPartialReadLeavesTheBufferAlone)
{
    store(3, 800, pattern(2 * 512, 9));
    std::memset(dram(kBuf), 0xcc, 1024);
    EXPECT_EQ(sm_read_sector(800, dram(kBuf), 700), -1);
    EXPECT_EQ(std::vector<uint8_t>(dram(kBuf), dram(kBuf) + 512), stored(3, 800, 1));
    EXPECT_EQ(std::vector<uint8_t>(dram(kBuf) + 512, dram(kBuf) + 1024), std::vector<uint8_t>(512, 0xcc));
}

TEST_F(SmIoTest, EraseWritesZerosIn256SectorRuns)
{
    // Covers 1000 to 1601, one sector beyond each end of the erased range, to expose an erase that
    // oversteps its bounds.
    store(3, 1000, pattern(602 * 512, 4));
    // Garbage in the scratch area first: the erase zeroes it itself.
    std::memset(dram(SM_HUGEBUF_ADDR), 0x5a, 0x20000);

    EXPECT_EQ(sm_erase_sector(1001, 600), 0) << console();

    std::vector<std::pair<uint32_t, uint16_t>> runs;
    for (const SdCommand& c : transfers())
        runs.emplace_back(c.arg, c.blocks);
    // 600 splits into 256 + 256 + 88, each start being the previous one plus 256. The arguments
    // are sector numbers because an SDHC card is addressed by sector, not by byte.
    EXPECT_THAT(runs, ElementsAre(std::make_pair(1001u, uint16_t{256}), std::make_pair(1257u, uint16_t{256}),
                                  std::make_pair(1513u, uint16_t{88})));
    EXPECT_EQ(stored(3, 1001, 600), std::vector<uint8_t>(600 * 512, 0));
    EXPECT_NE(stored(3, 1000, 1), std::vector<uint8_t>(512, 0));
    EXPECT_NE(stored(3, 1601, 1), std::vector<uint8_t>(512, 0));

    // A count of 0 succeeds without a command, and exactly 256 needs no empty second run, so the
    // two calls together start one transfer.
    commands.clear();
    EXPECT_EQ(sm_erase_sector(1001, 0), 0);
    EXPECT_EQ(sm_erase_sector(1001, 256), 0);
    EXPECT_EQ(transfers().size(), 1u);
}

class SmEraseFaultTest : public SmIoTest {
protected:
    SmEraseFaultTest() : SmIoTest({SdFault::write_crc(1300)}) {}
};

// Sector 1300 lies in the second run, 1257 to 1512, so the last run of 88 is not started.
TEST_F(SmEraseFaultTest, FirstFailingRunEndsTheErase)
{
    EXPECT_EQ(sm_erase_sector(1001, 600), -1);
    EXPECT_EQ(transfers().size(), 2u);
}

struct ParamCase {
    int id;
    int result;
    uint32_t load_addr;
};

// A refused id still gets the whole 128-byte record, with the words at 0x00 and 0x08 set and the
// rest zero. The 0xee fill exposes any byte left unwritten.
TEST_F(SmIoTest, BootParameterRecordOfBootableAndOtherPartitions)
{
    const ParamCase cases[] = {{PART_ID_BLD, 0, 0xc0000000u},
                               {PART_ID_PBA, 0, 0xc0100000u},
                               {PART_ID_PRI, 0, 0xc0100000u},
                               {PART_ID_HAL, -1, 0},
                               {PART_ID_BST, -1, 0},
                               {-1, -1, 0},
                               {20, -1, 0}};
    for (const ParamCase& c : cases) {
        uint8_t out[128];
        std::memset(out, 0xee, sizeof out);
        EXPECT_EQ(create_parameter(c.id, out), c.result) << c.id;

        uint8_t expected[128] = {};
        auto put = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; i++)
                expected[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0x00, 0x90abc314u);
        put(0x08, 0x100u);
        // Also keeps the ids -1 and 20 from indexing part[].
        if (c.result == 0) {
            put(0x70, G_smdev.part[c.id].start_sector);
            put(0x74, G_smdev.part[c.id].sector_count);
            put(0x78, c.load_addr);
        }
        EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0) << c.id;
    }
    EXPECT_EQ(G_smdev.part[PART_ID_PRI].start_sector, 1540u);
    EXPECT_EQ(sizeof(sm_boot_parameters), 128u);
}

// Runs without the board fixture, so these results must not depend on a card or on set-up.
TEST(SmEntryPointsTest, HooksSucceedAndOtherMediaAreRefused)
{
    EXPECT_EQ(sdmmc_prog_bootp(), 0);
    EXPECT_EQ(sdmmc_prog_accp(), 0);
    EXPECT_EQ(sm_read_data(), -1);
    EXPECT_EQ(nor_read_data(), -1);
}

}  // namespace
