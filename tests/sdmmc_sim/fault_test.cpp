// The faults a board can be given: no card, a card that never leaves
// power-up busy, data CRC errors and write errors on one sector, a card
// that stays busy after writing a sector, a card that ignores a command, a
// controller that never finishes a reset.
#include <cstring>

#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using FaultTest = SdSimTest;

constexpr uint32_t kBuf = 0xc0400000;

TEST_F(FaultTest, AnEmptySlotAnswersNothing)
{
    boot(sim::BoardConfig{});
    for (uint32_t slot : {3u, 11u, 4u}) {
        select(slot);
        set_up();
        EXPECT_FALSE(readl(reg(kPresentState)) & kPsCardInserted) << slot;
        EXPECT_EQ(command(CMD0, 0).error, 0) << slot;  // no response expected
        const Reply r = command(CMD8, 0x1aa);
        EXPECT_EQ(r.error, kErrCmdTimeout) << slot;
        EXPECT_TRUE(r.normal & kIntError) << slot;
        EXPECT_FALSE(r.normal & kIntCommandComplete) << slot;
    }
}

TEST_F(FaultTest, AStuckCardNeverReportsReady)
{
    for (sim::SdCardKind kind : {sim::SdCardKind::sdhc, sim::SdCardKind::emmc}) {
        boot(with_card(kind, 0, 3, {sim::SdFault::stuck_busy()}));
        select(3);
        set_up();
        command(CMD0, 0);
        command(CMD8, 0x1aa);
        const sim::Picoseconds start = board().clock.now();
        for (int i = 0; i < 200; ++i) {
            const uint32_t ocr = kind == sim::SdCardKind::sdhc
                                     ? (command(CMD55, 0), command(ACMD41, 0x40ff0000).resp[0])
                                     : command(CMD1, 0x40ff0000).resp[0];
            ASSERT_EQ(ocr >> 31, 0u) << i;
        }
        EXPECT_GT(board().clock.now() - start, 100 * sim::kMillisecond);
        EXPECT_EQ(card().state(), sim::SdState::idle);
    }
}

struct DataFaultCase {
    sim::SdFault fault;
    bool read;
    uint16_t error;
    uint32_t status_bits;  // in the next R1
};

TEST_F(FaultTest, DataFaultsEndTheTransferWithAnErrorAndMoveNoData)
{
    const DataFaultCase cases[] = {
        {sim::SdFault::read_crc(12), true, kErrDataCrc, 0},
        {sim::SdFault::write_crc(12), false, kErrDataCrc, 0},
        {sim::SdFault::write_fail(12), false, kErrDataCrc, 1u << 19},
    };
    for (const DataFaultCase& c : cases) {
        boot(with_card(sim::SdCardKind::sdhc, 0, 3, {c.fault}));
        select(3);
        set_up();
        const uint32_t rca = identify_sd().rca;
        std::vector<uint8_t> old(512, 0x11);
        for (uint32_t s = 10; s < 14; ++s)
            card().storage().write(s, old.data());
        pattern(dram(kBuf), 2048, 1);
        std::vector<uint8_t> sent(dram(kBuf), dram(kBuf) + 2048);
        // Sectors 10-13 in one run: 10 and 11 go through, 12 fails.
        EXPECT_EQ(transfer(c.read, 10, 4, kBuf), c.error);
        EXPECT_EQ(card().state(), sim::SdState::tran);
        const Reply status = command(CMD13, rca << 16);
        EXPECT_EQ(status.resp[0] & (1u << 19), c.status_bits);
        if (c.read) {
            EXPECT_EQ(dram(kBuf)[1024], sent[1024]);  // sector 12 never arrived
            EXPECT_EQ(dram(kBuf)[1023], 0x11);
        } else {
            EXPECT_EQ(std::memcmp(stored(11).data(), sent.data() + 512, 512), 0);
            EXPECT_EQ(stored(12), old);
            EXPECT_EQ(stored(13), old);
        }
        // Every transfer of that sector fails; the others work.
        EXPECT_EQ(transfer(c.read, 12, 1, kBuf), c.error);
        EXPECT_EQ(transfer(c.read, 13, 1, kBuf), 0);
    }
}

// A card stuck busy after writing sector 11: that sector is stored, the
// transfer never completes and no later block arrives; DAT inhibit outlasts
// the line reset and a second of polling; only taking the power away frees
// the line.
TEST_F(FaultTest, ACardStuckBusyAfterAWriteHoldsTheDataLineUntilItsPowerGoes)
{
    boot(with_card(sim::SdCardKind::sdhc, 0, 3, {sim::SdFault::write_stuck(11)}));
    select(3);
    set_up();
    identify_sd();
    pattern(dram(kBuf), 2048, 3);
    const std::vector<uint8_t> sent(dram(kBuf), dram(kBuf) + 2048);
    EXPECT_EQ(transfer(false, 10, 4, kBuf), 0xffff);  // no error, no completion
    EXPECT_EQ(std::memcmp(stored(11).data(), sent.data() + 512, 512), 0);
    EXPECT_EQ(stored(12), std::vector<uint8_t>(512, 0));
    EXPECT_TRUE(card().holds_data_line());

    const sim::Picoseconds start = board().clock.now();
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(readl(reg(kPresentState)) & kPsDatInhibit) << i;
    EXPECT_GT(board().clock.now() - start, 1000 * sim::kMillisecond);
    EXPECT_EQ(card().state(), sim::SdState::prg);

    set_up();  // reset all: the bus power goes and comes back
    EXPECT_FALSE(readl(reg(kPresentState)) & kPsDatInhibit);
    EXPECT_FALSE(card().holds_data_line());
    identify_sd();
    EXPECT_EQ(transfer(false, 12, 1, kBuf), 0);
}

TEST_F(FaultTest, AOnceFaultHitsOnlyTheFirstTransfer)
{
    boot(with_card(sim::SdCardKind::sdhc, 0, 3, {sim::SdFault::read_crc(0, true)}));
    select(3);
    set_up();
    identify_sd();
    EXPECT_EQ(transfer(true, 0, 1, kBuf), kErrDataCrc);
    EXPECT_EQ(transfer(true, 0, 1, kBuf), 0);
}

TEST_F(FaultTest, ACardIgnoresTheCommandTheFaultNames)
{
    boot(with_card(sim::SdCardKind::emmc, 0, 3, {sim::SdFault::no_response(6, 0x03b70200, true)}));
    select(3);
    set_up();
    identify_mmc();
    EXPECT_EQ(command(CMD6, 0x03b70200).error, kErrCmdTimeout);
    EXPECT_EQ(card().bus_width(), 1u);
    EXPECT_TRUE(command(CMD6, 0x03b70100).ok());
    EXPECT_EQ(card().bus_width(), 4u);
    EXPECT_TRUE(command(CMD6, 0x03b70200).ok());  // once
    EXPECT_EQ(card().bus_width(), 8u);
}

TEST_F(FaultTest, AControllerThatHangsInResetKeepsItsResetBitsSet)
{
    sim::BoardConfig config = with_card(sim::SdCardKind::sdhc);
    config.sd.hosts[0].reset_hangs = true;
    boot(config);
    select(3);
    const sim::Picoseconds start = board().clock.now();
    writeb(reg(kSoftwareReset), kResetAll);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(readb(reg(kSoftwareReset)), kResetAll);
    // Polling with nothing pending lets virtual time pass quickly.
    EXPECT_GT(board().clock.now() - start, 900 * sim::kMillisecond);
    // The other controller is fine.
    select(4);
    writeb(reg(kSoftwareReset), kResetAll);
    readb(reg(kSoftwareReset));
    EXPECT_EQ(readb(reg(kSoftwareReset)), 0);
}

}  // namespace
}  // namespace sd_sim
