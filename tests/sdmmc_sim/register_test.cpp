// The controller's registers: their widths (a wrong width is the program's
// error), software reset, internal clock stable, the inhibit bits and the
// write-one-to-clear status registers.
#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using RegisterTest = SdSimTest;

struct WidthCase {
    uint32_t offset;
    unsigned size;
    bool write;
    const char* message;
};

TEST_F(RegisterTest, EachRegisterAnswersOnlyAtItsWidth)
{
    const WidthCase cases[] = {
        {kBlockSize, 4, true, "32-bit write of the 16-bit block size register"},
        {kCommand, 1, true, "8-bit write of the 16-bit command register"},
        {kNormalStatus, 4, false, "32-bit read of the 16-bit normal interrupt status register"},
        {kClockControl, 1, false, "8-bit read of the 16-bit clock control register"},
        {kHostControl, 2, true, "16-bit write of the 8-bit host control register"},
        {kSoftwareReset, 4, false, "32-bit read of the 8-bit software reset register"},
        {kSdmaAddress, 2, false, "16-bit read of the 32-bit SDMA address register"},
        {kPresentState, 4, true, "write to the read-only present state register"},
        {kResponse0 + 4, 4, true, "write to the read-only response 1 register"},
        {kBufferData, 4, false, "sd0: 32-bit read at offset 0x020 not modelled"},
        {0x40, 4, false, "sd0: 32-bit read at offset 0x040 not modelled"},  // capabilities
    };
    for (const WidthCase& c : cases) {
        const uint32_t addr = 0x60002000 + c.offset;
        if (c.write) {
            if (c.size == 1)
                writeb(addr, 1);
            else if (c.size == 2)
                writew(addr, 1);
            else
                writel(addr, 1);
        } else {
            if (c.size == 1)
                readb(addr);
            else if (c.size == 2)
                readw(addr);
            else
                readl(addr);
        }
        EXPECT_THAT(take_errors(), ElementsAre(HasSubstr(c.message))) << c.offset;
    }
    // The right widths are quiet and keep their values.
    writew(0x60002000 + kBlockSize, 0x7200);
    writeb(0x60002000 + kHostControl, 2);
    writel(0x60002000 + kArgument, 0x12345678);
    EXPECT_EQ(readw(0x60002000 + kBlockSize), 0x7200);
    EXPECT_EQ(readb(0x60002000 + kHostControl), 2);
    EXPECT_EQ(readl(0x60002000 + kArgument), 0x12345678u);
    EXPECT_EQ(readw(0x60002000 + kBlockCount), 0);  // the neighbour untouched
}

TEST_F(RegisterTest, ResetAllClearsTheRegistersAndTakesTheCardsPower)
{
    boot(with_card(sim::SdCardKind::sdhc));
    select(3);
    set_up();
    identify_sd();
    EXPECT_EQ(card().state(), sim::SdState::tran);
    writeb(reg(kSoftwareReset), kResetAll);
    EXPECT_EQ(readb(reg(kSoftwareReset)), 0);  // a poll waits for its end
    EXPECT_EQ(readw(reg(kBlockSize)), 0);
    EXPECT_EQ(readb(reg(kHostControl)), 0);
    EXPECT_EQ(readb(reg(kPowerControl)), 0);
    EXPECT_EQ(readw(reg(kClockControl)), 0);
    EXPECT_EQ(readw(reg(kNormalStatusEnable)), 0);
    EXPECT_FALSE(card().powered());
    EXPECT_EQ(card().state(), sim::SdState::ina);
    writeb(reg(kPowerControl), 9);
    EXPECT_EQ(card().state(), sim::SdState::idle);
    EXPECT_EQ(card().rca(), 0u);
}

TEST_F(RegisterTest, InternalClockBecomesStableAfterItsEnableAndCommandsNeedTheCardClock)
{
    boot(with_card(sim::SdCardKind::sdhc));
    select(3);
    writeb(reg(kPowerControl), 9);
    writew(reg(kNormalStatusEnable), 0x1cf);
    writew(reg(kErrorStatusEnable), 0x1ff);
    const sim::Picoseconds start = board().clock.now();
    writew(reg(kClockControl), 0x8001);
    EXPECT_EQ(readw(reg(kClockControl)), 0x8003);  // a poll waits for it
    EXPECT_GE(board().clock.now() - start, 10 * sim::kMicrosecond);
    EXPECT_EQ(host().card_clock_hz(), 0u);  // SD clock enable still clear
    writel(reg(kArgument), 0x1aa);
    writew(reg(kCommand), CMD8);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("with the SD clock off")));
    writew(reg(kErrorStatus), 0xffff);
    writew(reg(kClockControl), 0x8005);
    EXPECT_EQ(host().card_clock_hz(), board().rct.sd_hz() / 256);
    EXPECT_TRUE(command(CMD8, 0x1aa).ok());
}

TEST_F(RegisterTest, InhibitBitsCoverTheCommandTheBusyAndTheTransfer)
{
    boot(with_card(sim::SdCardKind::sdhc));
    select(3);
    set_up();
    const uint32_t rca = identify_sd().rca;
    // A plain command holds the CMD line only.
    writel(reg(kArgument), rca << 16);
    writew(reg(kCommand), CMD13);
    EXPECT_EQ(readl(reg(kPresentState)) & 3, 0u);  // the poll ran it to its end
    EXPECT_EQ(readw(reg(kNormalStatus)), kIntCommandComplete);
    // A second command while the first runs is the program's error.
    writew(reg(kNormalStatus), 0xffff);
    writew(reg(kCommand), CMD13);
    writew(reg(kCommand), CMD13);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("while the CMD line is inhibited")));
    readw(reg(kNormalStatus));
    writew(reg(kNormalStatus), 0xffff);
    // An R1b command holds the DAT line until the busy ends, then reports
    // transfer complete.
    command(CMD55, rca << 16);
    const Reply erase_start = command(CMD32, 0);
    EXPECT_TRUE(erase_start.ok());
    command(CMD33, 7);
    writel(reg(kArgument), 0);
    writew(reg(kCommand), CMD38);
    // Polls move time to the command's end, then to the end of the busy.
    EXPECT_EQ(readl(reg(kPresentState)) & 3, kPsDatInhibit);
    const sim::Picoseconds answered = board().clock.now();
    EXPECT_EQ(readw(reg(kNormalStatus)), kIntCommandComplete | kIntTransferComplete);
    EXPECT_EQ(readl(reg(kPresentState)) & 3, 0u);
    EXPECT_GE(board().clock.now() - answered, 20 * sim::kMillisecond);
}

TEST_F(RegisterTest, StatusRegistersClearOnlyTheBitsWrittenAndLatchOnlyEnabledBits)
{
    boot(with_card(sim::SdCardKind::sdhc));
    select(3);
    set_up();
    command(CMD0, 0);
    writel(reg(kArgument), 0x1aa);
    writew(reg(kCommand), CMD2);  // illegal in idle: time-out
    EXPECT_EQ(readw(reg(kNormalStatus)), kIntError);
    EXPECT_EQ(readw(reg(kErrorStatus)), kErrCmdTimeout);
    writew(reg(kNormalStatus), kIntError);  // bit 15 is not cleared by itself
    EXPECT_EQ(readw(reg(kNormalStatus)), kIntError);
    writew(reg(kErrorStatus), kErrDataCrc);  // another bit: nothing changes
    EXPECT_EQ(readw(reg(kErrorStatus)), kErrCmdTimeout);
    writew(reg(kErrorStatus), kErrCmdTimeout);
    EXPECT_EQ(readw(reg(kNormalStatus)), 0);
    reset_lines();
    // With the enables cleared nothing latches.
    writew(reg(kNormalStatusEnable), 0);
    writew(reg(kErrorStatusEnable), 0);
    writel(reg(kArgument), 0x1aa);
    writew(reg(kCommand), CMD8);
    EXPECT_EQ(readl(reg(kPresentState)) & kPsCmdInhibit, 0u);
    EXPECT_EQ(readw(reg(kNormalStatus)), 0);
    EXPECT_EQ(readl(reg(kResponse0)), 0x1aau);
}

}  // namespace
}  // namespace sd_sim
