// Card identification and set-up on each kind of card, the retries with a
// lowered clock, the refused slot code and the relative addresses of MMC
// cards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "sd_fixture.h"
#include "firmware/sdmmc/sdmmc.h"

namespace {

using sim::SdCardKind;
using sim::SdFault;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t GiB = 1ull << 30;

struct InitCase {
    const char* name;
    SdCardKind kind;
    uint32_t slot;
    uint64_t capacity;
    uint32_t base;
    uint32_t sector_mode;
    uint8_t host_control;  // bus width bits
    unsigned card_bus_width;
    uint32_t clock;
    bool is_mmc;
    const char* console;  // the probe's refused commands
};

// What a card that does not know CMD8, or CMD55 too, leaves on the console.
#define CMD8_REFUSED "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n"
#define CMD55_REFUSED "sdmmc_command( 0x0000371a ) [ 0x00000001 , 0x00008000 ] failed\r\n"

const InitCase kInitCases[] = {
    {"sd_v1", SdCardKind::sd_v1, 3, 1 * GiB, 0x60002000u, 0, 0x02, 4, 24000000u, false, CMD8_REFUSED},
    {"sd_v2", SdCardKind::sd_v2, 3, 2 * GiB, 0x60002000u, 0, 0x02, 4, 24000000u, false, ""},
    {"sdhc_slot11", SdCardKind::sdhc, 11, 8 * GiB, 0x60002000u, 1, 0x02, 4, 24000000u, false, ""},
    // c_size 0x1ffff: more than 16 bits.
    {"sdhc_64g_slot4", SdCardKind::sdhc, 4, 0x1000000000ull, 0x6000c000u, 1, 0x02, 4, 24000000u, false, ""},
    {"mmc", SdCardKind::mmc, 3, 1 * GiB, 0x60002000u, 0, 0x00, 1, 48000000u, true, CMD8_REFUSED CMD55_REFUSED},
    {"emmc_slot4", SdCardKind::emmc, 4, 4 * GiB, 0x6000c000u, 1, 0x08, 8, 48000000u, true, CMD8_REFUSED CMD55_REFUSED},
};

class InitTest : public SdBoardTest, public ::testing::WithParamInterface<InitCase> {
protected:
    InitTest() : SdBoardTest(board_with({card_config(GetParam().kind, GetParam().slot, GetParam().capacity)})) {}
};

TEST_P(InitTest, CardIsReadyWithItsAddressingSizeBusAndClock)
{
    const InitCase& c = GetParam();
    ASSERT_EQ(sdmmc_init(static_cast<int>(c.slot), 0), 0) << console();

    sim::SdCard& model = card_model(c.slot);
    EXPECT_EQ(sd_base, c.base);
    EXPECT_EQ(sector_mode, c.sector_mode);
    EXPECT_EQ(card.capacity, c.capacity);
    EXPECT_EQ(sdmmc_get_total_sectors(), static_cast<uint32_t>(c.capacity / 512));
    EXPECT_EQ(card.rca, model.rca());
    EXPECT_EQ(card.clock, c.clock);
    EXPECT_EQ(get_sd_freq_hz(), c.clock);
    EXPECT_EQ(board.sdmmc.host[c.base == 0x60002000u ? 0 : 1].card_clock_hz(), c.clock);
    EXPECT_EQ(card.is_mmc, c.is_mmc ? 1 : 0);
    EXPECT_EQ(card.slot, c.slot);
    EXPECT_EQ(card.attempt, 0);
    EXPECT_EQ(host_control(c.base), c.host_control);
    EXPECT_EQ(model.bus_width(), c.card_bus_width);
    EXPECT_EQ(model.block_addressing(), c.sector_mode == 1);
    EXPECT_EQ(model.state(), sim::SdState::tran);
    // The controller is left with 512-byte blocks and the running clock.
    EXPECT_EQ(readw(c.base + 0x04), 0x7200);
    EXPECT_EQ(readw(c.base + 0x2c) & 0x5, 0x5);
    // Slot 11 selects the second card position of the first controller.
    EXPECT_EQ(readl(0x60001000) & 1u, c.slot == 11 ? 1u : 0u);
    EXPECT_EQ(readl(0x60001080) & 0x30000000u, 0x30000000u);
    EXPECT_EQ(console(), c.console);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InitTest, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SdhcBoardTest : public SdBoardTest {
protected:
    SdhcBoardTest() : SdBoardTest(board_with({card_config(SdCardKind::sdhc, 3, 0x1000000000ull)})) {}
};

TEST_F(SdhcBoardTest, HighCapacityCsdDecodesAWideCSize)
{
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    EXPECT_EQ(card.ccs, 1u);
    EXPECT_EQ(card.hcs, 1u);
    EXPECT_EQ(card.c_size, 0x1ffffu);
    EXPECT_EQ(card.capacity, 0x1000000000ull);
    EXPECT_EQ(sdmmc_get_total_sectors(), 0x8000000u);
    // The probe: CMD8 accepted, ACMD41 with the high-capacity bit.
    ASSERT_FALSE(commands_of(8).empty());
    EXPECT_EQ(commands_of(8)[0].cmd, 0x081a);
    EXPECT_EQ(commands_of(8)[0].arg, 0x1aau);
    ASSERT_FALSE(commands_of(41).empty());
    EXPECT_EQ(commands_of(41).back().arg & 0x40000000u, 0x40000000u);
    // Two test reads of sector 0: one single, one double.
    const auto reads = transfers();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].cmd, 0x113a);
    EXPECT_EQ(reads[1].cmd, 0x123a);
    EXPECT_EQ(reads[1].blocks, 2);
    EXPECT_EQ(reads[1].dma, dma_address(safe_buf));
}

TEST_F(SdhcBoardTest, SlotCodeOutsideTheTableTouchesNothing)
{
    const uint32_t fio_ctrl = readl(0x60001000);
    const uint32_t fio_dma = readl(0x60001080);
    for (int slot : {5, 0, -1, 12}) {
        EXPECT_EQ(sdmmc_init(slot, 0), -1) << slot;
    }
    EXPECT_EQ(sd_base, 0x60002000u);
    EXPECT_THAT(commands, IsEmpty());
    EXPECT_EQ(readl(0x60001000), fio_ctrl);
    EXPECT_EQ(readl(0x60001080), fio_dma);
    EXPECT_THAT(console(), IsEmpty());
    // Only timer 3 was set going.
    EXPECT_EQ(readl(0x7000b030) & 0xf00u, 0x500u);
}

// The kinds other than 0 enter the identification at a later step.
struct KindCase {
    const char* name;
    SdCardKind card;
    uint32_t kind;
    uint32_t sector_mode;
    bool probes_cmd8;
    bool sends_acmd41;
    bool is_mmc;
};

const KindCase kKindCases[] = {
    {"kind1_sd_v1", SdCardKind::sd_v1, 1, 0, false, true, false},
    {"kind2_sdhc", SdCardKind::sdhc, 2, 1, true, true, false},
    {"kind3_mmc", SdCardKind::mmc, 3, 0, false, false, true},
    {"kind4_emmc", SdCardKind::emmc, 4, 1, false, false, true},
    {"kind7_sdhc", SdCardKind::sdhc, 7, 1, true, true, false},
};

class KindTest : public SdBoardTest, public ::testing::WithParamInterface<KindCase> {
protected:
    KindTest() : SdBoardTest(board_with({card_config(GetParam().card, 3, 4 * GiB)})) {}
};

TEST_P(KindTest, KindChoosesWhereIdentificationStarts)
{
    const KindCase& c = GetParam();
    ASSERT_EQ(sdmmc_init(3, c.kind), 0) << console();
    EXPECT_EQ(sector_mode, c.sector_mode);
    EXPECT_EQ(card.is_mmc, c.is_mmc ? 1 : 0);
    EXPECT_EQ(card.capacity, 4 * GiB);
    bool probed = false;  // SEND_IF_COND, not the eMMC's SEND_EXT_CSD
    for (const SdCommand& cmd : commands_of(8))
        probed = probed || cmd.cmd == 0x081a;
    EXPECT_EQ(probed, c.probes_cmd8);
    EXPECT_EQ(commands_of(41).empty(), !c.sends_acmd41);
    EXPECT_EQ(commands_of(1).empty(), !c.is_mmc);
    EXPECT_THAT(console(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A test read that fails every time: four attempts at 24, 22, 20 and 18 MHz.
class FailingTestReadTest : public SdBoardTest {
protected:
    FailingTestReadTest() : SdBoardTest(board_with({card_config(SdCardKind::sdhc, 3, 0, {SdFault::read_crc(0)})})) {}
};

TEST_F(FailingTestReadTest, FourAttemptsEachTwoMegahertzSlower)
{
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    EXPECT_EQ(card.attempt, 3);
    EXPECT_EQ(card.clock, 16000000u);  // lowered once more after the fourth failed read
    const std::string out = console();
    size_t failures = 0;
    for (size_t at = out.find("sdmmc_read_sector() failed (0x"); at != std::string::npos;
         at = out.find("sdmmc_read_sector() failed (0x", at + 1))
        failures++;
    EXPECT_EQ(failures, 4u);
    EXPECT_THAT(out, EndsWith(")\r\nsdmmc init fail\r\n"));
    // Each attempt starts over from CMD0 with a fresh controller set-up.
    EXPECT_EQ(transfers().size(), 4u);
    EXPECT_GE(commands_of(0).size(), 4u);
}

// A command the card misses once: the retry must start as a first attempt
// does, whatever branch the failed one took (a missed CMD55 or ACMD41 sends
// an SD card down the MMC branch, with its 48 MHz clock and the driver's own
// relative address). The card then works: a written sector lands where its
// number says.
struct MissedCommandCase {
    const char* name;
    SdCardKind kind;
    uint32_t command;
    bool app;
    uint32_t clock;
};

void PrintTo(const MissedCommandCase& c, std::ostream* os)
{
    *os << c.name;
}

const MissedCommandCase kMissedCommands[] = {
    {"cmd55_sdhc", SdCardKind::sdhc, 55, false, 24000000u},   {"acmd41_sdhc", SdCardKind::sdhc, 41, true, 24000000u},
    {"cmd55_sd_v2", SdCardKind::sd_v2, 55, false, 24000000u}, {"cmd2_sdhc", SdCardKind::sdhc, 2, false, 24000000u},
    {"cmd2_emmc", SdCardKind::emmc, 2, false, 48000000u},
};

// The bytes copied to a DRAM buffer, where the controller's DMA reaches.
const uint8_t* in_dram(const std::vector<uint8_t>& bytes)
{
    uint8_t* p = static_cast<uint8_t*>(dram_ptr(0xc1100000u));
    std::copy(bytes.begin(), bytes.end(), p);
    return p;
}

SdFault missed_once(const MissedCommandCase& c)
{
    SdFault f = SdFault::no_response(c.command, true);
    f.app = c.app;
    return f;
}

class MissedCommandTest : public SdBoardTest, public ::testing::WithParamInterface<MissedCommandCase> {
protected:
    MissedCommandTest() : SdBoardTest(board_with({card_config(GetParam().kind, 3, 1 * GiB, {missed_once(GetParam())})}))
    {
    }
};

TEST_P(MissedCommandTest, RetryStartsAfreshAndTheCardWorks)
{
    const MissedCommandCase& c = GetParam();
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    sim::SdCard& model = card_model(3);
    EXPECT_EQ(card.attempt, 1);
    EXPECT_EQ(card.is_mmc, c.kind == SdCardKind::emmc ? 1 : 0);
    EXPECT_EQ(card.rca, model.rca());
    EXPECT_EQ(card.clock, c.clock);
    EXPECT_EQ(board.sdmmc.host[0].card_clock_hz(), c.clock);
    EXPECT_EQ(card.capacity, 1 * GiB);
    EXPECT_EQ(sector_mode, model.block_addressing() ? 1u : 0u);
    EXPECT_EQ(model.state(), sim::SdState::tran);

    const std::vector<uint8_t> data = pattern(2 * 512, 55);
    ASSERT_EQ(sdmmc_write_sector(700, 2, in_dram(data)), 0) << console();
    EXPECT_EQ(stored(3, 700, 2), data);
    EXPECT_EQ(stored(3, 1, 2), std::vector<uint8_t>(2 * 512, 0));
}

INSTANTIATE_TEST_SUITE_P(Commands, MissedCommandTest, ::testing::ValuesIn(kMissedCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// A high-capacity card, then a byte-addressed MMC in the same program: the
// second card takes byte addresses, so sector 512 goes to byte 512 x 512.
class HighCapacityThenMmcTest : public SdBoardTest {
protected:
    HighCapacityThenMmcTest()
        : SdBoardTest(board_with({card_config(SdCardKind::sdhc, 3, 8 * GiB), card_config(SdCardKind::mmc, 4, 1 * GiB)}))
    {
    }
};

TEST_F(HighCapacityThenMmcTest, SecondCardGetsItsOwnAddressing)
{
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    ASSERT_EQ(sector_mode, 1u);
    ASSERT_EQ(sdmmc_init(4, 0), 0) << console();
    EXPECT_EQ(sector_mode, 0u);
    ASSERT_FALSE(card_model(4).block_addressing());

    const std::vector<uint8_t> data = pattern(512, 44);
    ASSERT_EQ(sdmmc_write_sector(512, 1, in_dram(data)), 0) << console();
    EXPECT_EQ(commands_of(24).back().arg, 512u * 512u);
    EXPECT_EQ(stored(4, 512, 1), data);
    EXPECT_EQ(stored(4, 1, 1), std::vector<uint8_t>(512, 0));
}

class TwoMmcIdentificationsTest : public SdBoardTest {
protected:
    TwoMmcIdentificationsTest() : SdBoardTest(board_with({card_config(SdCardKind::mmc, 3)})) {}
};

TEST_F(TwoMmcIdentificationsTest, FirstMmcGetsAddressOneTheNextTwo)
{
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    EXPECT_EQ(card.rca, 1u);
    EXPECT_EQ(card_model(3).rca(), 1u);
    ASSERT_EQ(sdmmc_init(3, 0), 0) << console();
    EXPECT_EQ(card.rca, 2u);
    EXPECT_EQ(card_model(3).rca(), 2u);
    EXPECT_EQ(G_bld_mmc_rca, 3u);
    // The card took no CMD55 (ACMD41 refused): the MMC branch with CMD1.
    EXPECT_FALSE(commands_of(1).empty());
    EXPECT_EQ(commands_of(1)[0].arg, 0x40ff0000u);
    EXPECT_EQ(commands_of(3)[0].arg, 1u << 16);
}

// The 8-bit switch fails on the first attempt: that attempt stays on one
// bit; its failing test read sends the card into a second attempt, which
// is offered the 4-bit bus.
class EmmcSwitchFailsTest : public SdBoardTest {
protected:
    EmmcSwitchFailsTest()
        : SdBoardTest(board_with({card_config(
              SdCardKind::emmc, 4, 0, {SdFault::no_response(6, 0x03b70200u, true), SdFault::read_crc(0, true)})}))
    {
    }
};

TEST_F(EmmcSwitchFailsTest, RetryIsOfferedTheFourBitBus)
{
    ASSERT_EQ(sdmmc_init(4, 0), 0) << console();
    EXPECT_EQ(card.attempt, 1);
    EXPECT_EQ(card.clock, 46000000u);
    std::vector<uint32_t> switches;
    for (const SdCommand& c : commands_of(6))
        switches.push_back(c.arg);
    EXPECT_THAT(switches, ::testing::ElementsAre(0x03b90101u, 0x03b70200u, 0x03b90101u, 0x03b70100u));
    EXPECT_EQ(host_control(0x6000c000u), 0x02);
    EXPECT_EQ(card_model(4).bus_width(), 4u);
    // The extended CSD was read after the successful attempt.
    EXPECT_EQ(card.capacity, card_model(4).capacity());
    EXPECT_THAT(console(), HasSubstr("sdmmc_command( 0x0000061b ) [ 0x"));
}

}  // namespace
