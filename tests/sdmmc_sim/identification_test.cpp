// What each card kind answers during identification: CMD8, the OCR with
// its ready and capacity bits, the relative address, the CSD that decodes
// to the configured size, the eMMC extended CSD, and the state in R1.
#include <cstring>

#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using IdentificationTest = SdSimTest;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// Bits start .. start + len - 1 of the CSD as the response registers hold
// it (register bits 127-8 in response bits 119-0).
uint64_t csd_bits(const uint32_t resp[4], unsigned start, unsigned len)
{
    // The loop builds the field one bit at a time, so a field may cross from one response word
    // into the next. The response lacks the lowest CSD byte, hence the minus 8: CSD bit 126 is
    // response bit 118, which is bit 22 of resp[3]. start must be at least 8, or the unsigned
    // subtraction wraps and indexes far outside resp.
    uint64_t v = 0;
    for (unsigned i = 0; i < len; ++i) {
        const unsigned bit = start + i - 8;
        v |= uint64_t((resp[bit / 32] >> (bit % 32)) & 1) << i;
    }
    return v;
}

uint64_t decoded_capacity(const uint32_t resp[4])
{
    // Structure 1 counts units of 512 KiB: an 8 GiB card holds 16383 in the field, and 16384 * 512
    // KiB gives the size back. The sums run in 64 bits, so sizes past 4 GiB do not wrap.
    if (csd_bits(resp, 126, 2) == 1)
        return (csd_bits(resp, 48, 22) + 1) * 512 * 1024;
    // The older layout multiplies a 12-bit count by two powers of two, the multiplier and the read
    // block length. At the top, 4096 << (7 + 2 + 11) is 4 GiB, which is why a card of that size
    // needs 2048-byte read blocks.
    return (csd_bits(resp, 62, 12) + 1) << (csd_bits(resp, 47, 3) + 2 + csd_bits(resp, 80, 4));
}

unsigned r1_state(uint32_t status)
{
    // The state is the four bits 12-9 of the card status: 0x900 >> 9 is 4, the transfer state,
    // with the ready-for-data bit 8 shifted out.
    return (status >> 9) & 0xf;
}

// The expectations for one card. ccs stands for several facts at once: the capacity bit in the
// OCR, the CSD structure and block rather than byte addressing.
struct SdCase {
    sim::SdCardKind kind;
    uint64_t capacity;
    bool answers_cmd8;
    bool ccs;
};

TEST_F(IdentificationTest, SdCardsAnswerCmd8OcrRcaAndCsdByKind)
{
    const SdCase cases[] = {
        {sim::SdCardKind::sd_v1, 512 * kMiB, false, false},   {sim::SdCardKind::sd_v1, 2 * kGiB, false, false},
        {sim::SdCardKind::sd_v2, 1 * kGiB, true, false},      {sim::SdCardKind::sd_v2, 4 * kGiB, true, false},
        {sim::SdCardKind::sdhc, 8 * kGiB, true, true},        {sim::SdCardKind::sdhc, 32 * kGiB, true, true},
        {sim::SdCardKind::sdhc, 0x1000000000ull, true, true},  // c_size 0x1ffff: more than 16 bits
        {sim::SdCardKind::sdhc, 128 * kGiB, true, true},       // SDXC
    };
    for (const SdCase& c : cases) {
        SCOPED_TRACE(c.capacity);
        boot(with_card(c.kind, c.capacity));
        select(3);
        set_up();
        command(CMD0, 0);
        const Reply cmd8 = command(CMD8, 0x1aa);
        EXPECT_EQ(cmd8.ok(), c.answers_cmd8);
        // One check covers both outcomes: a card that knows CMD8 echoes the argument 0x1aa, an
        // older one stays silent and the controller reports a time-out. command() has reset the
        // lines after that time-out, so the next command can go out.
        EXPECT_EQ(c.answers_cmd8 ? cmd8.resp[0] : cmd8.error, c.answers_cmd8 ? 0x1aau : kErrCmdTimeout);
        // Not yet powered up: busy, no capacity bit.
        EXPECT_TRUE(command(CMD55, 0).ok());
        // Bit 30 of the argument is HCS, the host's support for high capacity, and bits 23-16 are
        // the voltage window.
        const Reply first = command(ACMD41, 0x40ff0000);
        EXPECT_EQ(first.resp[0], 0x00ff8000u);
        // This starts again from CMD0, so the single ACMD41 above does not count towards the
        // identification.
        const Identity id = identify_sd();
        // The top two bits are ready and capacity: 3 is a ready high-capacity card, 2 a ready
        // byte-addressed one.
        EXPECT_EQ(id.ocr >> 30, c.ccs ? 3u : 2u);
        EXPECT_NE(id.rca, 0u);
        // An SD card picks its own address, so the test can only ask that it is not zero and
        // agrees with the model.
        EXPECT_EQ(id.rca, card().rca());
        EXPECT_EQ(csd_bits(id.csd, 126, 2), c.ccs ? 1u : 0u);
        EXPECT_EQ(decoded_capacity(id.csd), c.capacity);
        EXPECT_EQ(card().block_addressing(), c.ccs);
        const Reply status = command(CMD13, id.rca << 16);
        EXPECT_EQ(r1_state(status.resp[0]), 4u);  // tran
        EXPECT_EQ(card().bus_width(), 4u);
    }
}

TEST_F(IdentificationTest, SdhcStaysBusyWithoutHcsOrWithoutCmd8)
{
    boot(with_card(sim::SdCardKind::sdhc));
    select(3);
    set_up();
    command(CMD0, 0);
    for (int i = 0; i < 20; ++i) {
        command(CMD55, 0);
        EXPECT_EQ(command(ACMD41, 0xff0000).resp[0] >> 31, 0u);  // CMD8 not sent
    }
    // Back to idle, so that CMD8 comes between the reset and the first ACMD41, and only HCS is
    // left out below.
    command(CMD0, 0);
    command(CMD8, 0x1aa);
    for (int i = 0; i < 20; ++i) {
        command(CMD55, 0);
        EXPECT_EQ(command(ACMD41, 0xff0000).resp[0] >> 31, 0u);  // no HCS
    }
    EXPECT_EQ(card().state(), sim::SdState::idle);
}

struct MmcCase {
    sim::SdCardKind kind;
    uint64_t capacity;
    unsigned spec_vers;
    bool sector_mode;
};

TEST_F(IdentificationTest, MmcCardsRefuseCmd55AndTakeTheirRcaFromCmd3)
{
    const MmcCase cases[] = {
        {sim::SdCardKind::mmc, 256 * kMiB, 3, false},        {sim::SdCardKind::mmc, 2 * kGiB, 3, false},
        {sim::SdCardKind::emmc, 1 * kGiB, 4, false},         {sim::SdCardKind::emmc, 4 * kGiB, 4, true},
        {sim::SdCardKind::emmc, 15523840ull * 512, 4, true},
    };
    for (const MmcCase& c : cases) {
        SCOPED_TRACE(c.capacity);
        boot(with_card(c.kind, c.capacity));
        select(3);
        set_up();
        command(CMD0, 0);
        EXPECT_EQ(command(CMD8, 0x1aa).error, kErrCmdTimeout);
        EXPECT_EQ(command(CMD55, 0).error, kErrCmdTimeout);
        // The host chooses the address of an MMC card. Using 2 instead of the fixture's default of
        // 1 shows that the card takes it from the argument of CMD3.
        const Identity id = identify_mmc(2);
        EXPECT_EQ(id.ocr >> 31, 1u);
        EXPECT_EQ((id.ocr >> 30) & 1, c.sector_mode ? 1u : 0u);
        EXPECT_EQ(card().rca(), 2u);
        EXPECT_EQ(csd_bits(id.csd, 122, 4), c.spec_vers);
        // In sector mode the size is read from SEC_COUNT in the extended CSD, so the CSD formula
        // applies only to the byte-addressed cards.
        if (!c.sector_mode) {
            EXPECT_EQ(decoded_capacity(id.csd), c.capacity);
        }
        EXPECT_EQ(r1_state(command(CMD13, 2u << 16).resp[0]), 4u);
        // Another address reaches no card.
        EXPECT_EQ(command(CMD13, 1u << 16).error, kErrCmdTimeout);
    }
}

TEST_F(IdentificationTest, EmmcExtendedCsdCarriesSecCountAndTheSwitchesTakeEffect)
{
    boot(with_card(sim::SdCardKind::emmc, 15523840ull * 512));
    select(3);
    set_up();
    identify_mmc(1);
    // The argument of CMD6 is access mode 3 (write byte), the byte's index, the value and the
    // command set: 0xb9 is byte 185 with value 1, and 0xb7 below is byte 183 with value 2, the
    // 8-bit bus.
    EXPECT_TRUE(command(CMD6, 0x03b90101).ok());
    EXPECT_TRUE(card().high_speed());
    EXPECT_TRUE(command(CMD6, 0x03b70200).ok());
    EXPECT_EQ(card().bus_width(), 8u);
    writeb(reg(kHostControl), 8);
    const uint32_t ext = 0xc0300000;
    // A filling that is neither zero nor the expected data, so bytes the DMA did not write cannot
    // pass for an answer.
    std::memset(dram(ext), 0xee, 512);
    writel(reg(kSdmaAddress), ext);
    writel(reg(kArgument), 0);
    writew(reg(kBlockCount), 0);
    writew(reg(kTransferMode), kReadSingle);
    // Issued by hand because command() returns at command complete, while the 512 bytes are only
    // in memory at transfer complete. The block size was set by full_clock() during the
    // identification.
    writew(reg(kCommand), CMD8_EXT_CSD);
    uint16_t normal = 0;
    for (int i = 0; i < 100 && !(normal & kIntTransferComplete); ++i)
        normal = readw(reg(kNormalStatus));
    EXPECT_EQ(readw(reg(kErrorStatus)), 0);
    writew(reg(kNormalStatus), normal);
    uint32_t sec_count = 0;
    // SEC_COUNT is stored low byte first in bytes 212-215, so the plain copy relies on a
    // little-endian host: 15523840 is 0xece000, stored as 00 e0 ec 00.
    std::memcpy(&sec_count, dram(ext) + 212, 4);
    EXPECT_EQ(sec_count, 15523840u);
    EXPECT_EQ(dram(ext)[183], 2);  // BUS_WIDTH
    EXPECT_EQ(dram(ext)[185], 1);  // HS_TIMING
    // A value the card does not take is a switch error in the next status.
    EXPECT_TRUE(command(CMD6, 0x03b70700).ok());
    EXPECT_EQ(command(CMD13, 1u << 16).resp[0] & (1u << 7), 1u << 7);
    EXPECT_EQ(card().bus_width(), 8u);
}

TEST_F(IdentificationTest, SdCardsInBothPositionsOfTheFirstControllerFollowFioCtrlBitZero)
{
    sim::BoardConfig config = with_card(sim::SdCardKind::sdhc, 8 * kGiB, 3);
    // with_card() returns a whole board configuration, so its one card is lifted out and added to
    // the first.
    config.sd.cards.push_back(with_card(sim::SdCardKind::emmc, 4 * kGiB, 11).sd.cards[0]);
    config.sd.cards.push_back(with_card(sim::SdCardKind::sd_v1, 1 * kGiB, 4).sd.cards[0]);
    boot(config);
    select(3);
    set_up();
    command(CMD0, 0);
    EXPECT_TRUE(command(CMD8, 0x1aa).ok());  // SDHC
    // There is no set_up() or CMD0 here: both positions share one controller, which is already
    // running, and the eMMC's log below must therefore begin with CMD8.
    select(11);
    EXPECT_EQ(command(CMD8, 0x1aa).error, kErrCmdTimeout);  // eMMC in idle
    EXPECT_EQ(command(CMD1, 0x40ff0000).resp[0] & 0x00ff8080, 0x00ff8080u);
    select(4);
    set_up();
    command(CMD0, 0);
    EXPECT_EQ(command(CMD8, 0x1aa).error, kErrCmdTimeout);  // SD 1.x
    command(CMD55, 0);
    EXPECT_EQ(command(ACMD41, 0xff0000).resp[0] & 0x00ff8000, 0x00ff8000u);
    // Each card logs only what reached it, so a command sent to the wrong position would show up
    // here. An application command is logged with 0x100 added, which tells ACMD41 from CMD41.
    EXPECT_THAT(card(3).command_log(), ::testing::ElementsAre(0, 8));
    EXPECT_THAT(card(11).command_log(), ::testing::ElementsAre(8, 1));
    EXPECT_THAT(card(4).command_log(), ::testing::ElementsAre(0, 8, 55, 0x100 | 41));
}

}  // namespace
}  // namespace sd_sim
