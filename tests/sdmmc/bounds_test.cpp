// Boards whose controller or card never answers: every wait ends on its
// timer-3 bound with a message and a negative result, well inside the
// board's own time limit (which would record an error).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/arch/io.h"
#include "sd_fixture.h"
#include "firmware/sdmmc/sdmmc.h"

namespace {

using sim::SdCardKind;
using sim::SdFault;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr sim::Picoseconds kMs = sim::kMillisecond;

sim::BoardConfig hanging_reset()
{
    sim::BoardConfig config = board_with({card_config(SdCardKind::sdhc, 3)});
    config.sd.hosts[0].reset_hangs = true;
    return config;
}

class HangingResetTest : public SdBoardTest {
protected:
    HangingResetTest() : SdBoardTest(hanging_reset()) {}
};

TEST_F(HangingResetTest, InitEndsAfterTheResetBound)
{
    const sim::Picoseconds before = board.clock.now();
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    EXPECT_EQ(console(), "sdmmc_wait( 0x6000202f ) timeout\r\nsdmmc init fail\r\n");
    // 3 ms of power-up wait, then one second of polling the reset bits.
    const sim::Picoseconds spent = board.clock.now() - before;
    EXPECT_GE(spent, 1003 * kMs);
    EXPECT_LT(spent, 1100 * kMs);
    EXPECT_TRUE(commands.empty());
}

class NoCardTest : public SdBoardTest {
protected:
    NoCardTest() : SdBoardTest(board_with({})) {}
};

TEST_F(NoCardTest, InitFailsAfterFourAttemptsAndTransfersFailCleanly)
{
    const int r = sdmmc_init(3, 0);
    EXPECT_LT(r, 0);
    EXPECT_THAT(console(), EndsWith("sdmmc init fail\r\n"));
    EXPECT_EQ(card.attempt, 3);
    // Every command that needs an answer ended on the controller's own
    // time-out, long before the driver's millisecond bounds.
    EXPECT_LT(board.clock.now(), 60000 * kMs);
    EXPECT_THAT(console(), HasSubstr("sdmmc_command( 0x00000102 ) [ 0x00000001 , 0x00008000 ] failed\r\n"));
}

struct StuckCase {
    const char* name;
    SdCardKind kind;
    uint32_t ready_index;  // ACMD41 or CMD1
    size_t tries;          // over four attempts
};

class StuckBusyTest : public SdBoardTest, public ::testing::WithParamInterface<StuckCase> {
protected:
    StuckBusyTest() : SdBoardTest(board_with({card_config(GetParam().kind, 3, 0, {SdFault::stuck_busy()})})) {}
};

TEST_P(StuckBusyTest, ReadyLoopGivesUpAndInitFails)
{
    EXPECT_EQ(sdmmc_init(3, 0), -1);
    EXPECT_THAT(console(), EndsWith("sdmmc init fail\r\n"));
    EXPECT_EQ(card.attempt, 3);
    EXPECT_EQ(commands_of(GetParam().ready_index).size(), GetParam().tries);
}

// SD: the probe's ACMD41 and 3000 in the ready loop; MMC: 1000 CMD1.
const StuckCase kStuckCases[] = {{"sd", SdCardKind::sdhc, 41, 4 * 3001}, {"mmc", SdCardKind::mmc, 1, 4 * 1000}};

INSTANTIATE_TEST_SUITE_P(Cards, StuckBusyTest, ::testing::ValuesIn(kStuckCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
