// The card state machine: a command in the wrong state gets no answer and
// ILLEGAL_COMMAND in the next status; R1 carries the state; erase commands
// of both families clear the range they name.
#include <cstring>

#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

// The ILLEGAL_COMMAND bit of the R1 card status.
constexpr uint32_t kIllegal = 1u << 22;

struct RefusalCase {
    const char* what;
    sim::SdCardKind kind;
    sim::SdState state;  // where the card is when the command comes
    uint16_t word;
    uint32_t arg;
};

class RefusalTest : public SdSimTest {
protected:
    // Boots a fresh board and walks its card through identification, stopping at the requested
    // state; anything past stby ends in tran. Returns the card's address, or 0 in idle and ready,
    // where it has none yet. Callers use that 0 to tell that CMD13 can't be sent.
    uint32_t reach(sim::SdCardKind kind, sim::SdState state)
    {
        boot(with_card(kind));
        select(3);
        set_up();
        const bool sd = kind != sim::SdCardKind::mmc && kind != sim::SdCardKind::emmc;
        command(CMD0, 0);
        if (state == sim::SdState::idle)
            return 0;
        if (sd) {
            command(CMD8, 0x1aa);
            for (int i = 0; i < 100; ++i) {
                command(CMD55, 0);
                // Bit 31 of the answer is set once power-up is finished. ACMD41 needs its own
                // CMD55 on each round, and the limit of 100 rounds keeps a card that never gets
                // ready from hanging the test.
                if (command(ACMD41, 0x40ff0000).resp[0] >> 31)
                    break;
            }
        } else {
            // The MMC counterpart: CMD1 is sent in the loop condition itself, so the body stays
            // empty.
            for (int i = 0; i < 100 && !(command(CMD1, 0x40ff0000).resp[0] >> 31); ++i) {
            }
        }
        if (state == sim::SdState::ready)
            return 0;
        command(CMD2, 0);
        // An SD card chooses its address and reports it in the upper 16 bits of the answer. An MMC
        // card is told its address instead, so the comma expression sends 1 and then yields it.
        const uint32_t rca = sd ? command(CMD3, 0).resp[0] >> 16 : (command(CMD3, 1u << 16), 1u);
        if (state == sim::SdState::stby)
            return rca;
        command(CMD7, rca << 16);
        return rca;
    }
};

TEST_F(RefusalTest, ACommandInTheWrongStateIsNotAnswered)
{
    // The CMD17 row drops the data-present flag, so only the missing response is tested and no
    // data phase has to be prepared.
    const RefusalCase cases[] = {
        {"CMD2 in idle", sim::SdCardKind::sdhc, sim::SdState::idle, CMD2, 0},
        {"CMD9 in idle", sim::SdCardKind::sdhc, sim::SdState::idle, CMD9, 0},
        {"ACMD41 twice", sim::SdCardKind::sdhc, sim::SdState::ready, ACMD41, 0x40ff0000},
        {"CMD8 on SD 1.x", sim::SdCardKind::sd_v1, sim::SdState::idle, CMD8, 0x1aa},
        {"CMD1 on SD", sim::SdCardKind::sd_v2, sim::SdState::idle, CMD1, 0x40ff0000},
        {"CMD17 in stby", sim::SdCardKind::sdhc, sim::SdState::stby, CMD17 & ~kCmdDataPresent, 0},
        {"CMD9 in tran", sim::SdCardKind::sdhc, sim::SdState::tran, CMD9, 0},
        {"CMD3 in tran", sim::SdCardKind::sdhc, sim::SdState::tran, CMD3, 0},
        {"CMD35 on SD", sim::SdCardKind::sdhc, sim::SdState::tran, CMD35, 0},
        {"CMD32 on MMC", sim::SdCardKind::emmc, sim::SdState::tran, CMD32, 0},
        {"CMD6 on MMC 3", sim::SdCardKind::mmc, sim::SdState::tran, CMD6, 0x03b70100},
        {"CMD55 on MMC", sim::SdCardKind::emmc, sim::SdState::tran, CMD55, 1u << 16},
        {"CMD8 ext CSD in stby", sim::SdCardKind::emmc, sim::SdState::stby, CMD8 & ~0x20, 0},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t rca = reach(c.kind, c.state);
        // Without this prefix the word would not be taken as an application command, and the
        // refusal would not be about the ready state.
        if (c.word == ACMD41)
            command(CMD55, 0);
        // CMD9 names a card by address. Using the real one makes sure that in tran the state is
        // the reason for the silence, not a mismatched address.
        const uint32_t arg = (c.word == CMD9) ? rca << 16 : c.arg;
        const sim::SdState before = card().state();
        EXPECT_EQ(command(c.word, arg).error, kErrCmdTimeout);
        EXPECT_EQ(card().state(), before);
        // The first CMD13 shows the error bit and clears it, which the second one confirms. Cards
        // in idle or ready have no address and are skipped.
        if (rca) {  // the next status tells
            const Reply status = command(CMD13, rca << 16);
            EXPECT_TRUE(status.resp[0] & kIllegal);
            EXPECT_FALSE(command(CMD13, rca << 16).resp[0] & kIllegal);  // reported once
        }
    }
}

TEST_F(RefusalTest, R1CarriesTheStateAndCmd7MovesBetweenStbyAndTran)
{
    const uint32_t rca = reach(sim::SdCardKind::sdhc, sim::SdState::stby);
    // The state is in bits 9 to 12 of R1: 3 is stby and 4 is tran.
    EXPECT_EQ((command(CMD13, rca << 16).resp[0] >> 9) & 0xf, 3u);
    const Reply select = command(CMD7, rca << 16);
    EXPECT_EQ((select.resp[0] >> 9) & 0xf, 3u);  // the state it was in
    EXPECT_EQ((command(CMD13, rca << 16).resp[0] >> 9) & 0xf, 4u);
    // Selecting another address deselects this card, which stays silent.
    EXPECT_EQ(command(CMD7, (rca + 1) << 16).error, kErrCmdTimeout);
    EXPECT_EQ(card().state(), sim::SdState::stby);
    // Writing moves it through rcv and prg back to tran.
    command(CMD7, rca << 16);
    full_clock();
    // The card and the host must agree on the bus width before data moves: ACMD6 with argument 2
    // switches the card to four lines, and the host control write does the same for the
    // controller.
    command(CMD55, rca << 16);
    command(ACMD6, 2);
    writeb(reg(kHostControl), 2);
    writel(reg(kSdmaAddress), 0xc0400000);
    writel(reg(kArgument), 9);
    writew(reg(kBlockCount), 0);
    writew(reg(kTransferMode), kWriteSingle);
    // Written last, because writing the command register starts the transfer with whatever the
    // other registers hold.
    writew(reg(kCommand), CMD24);
    readw(reg(kNormalStatus));  // the command's end
    EXPECT_EQ(card().state(), sim::SdState::rcv);
    for (int i = 0; i < 10 && !(readw(reg(kNormalStatus)) & kIntTransferComplete); ++i) {
    }
    // Status bits are cleared by writing ones; a completion left set would look like the end of
    // the next operation.
    writew(reg(kNormalStatus), 0xffff);
    EXPECT_EQ(card().state(), sim::SdState::tran);
}

struct EraseCase {
    sim::SdCardKind kind;
    uint16_t first_word, last_word;
    // In the unit the card expects: bytes for sd_v2 and mmc, sectors for sdhc and emmc. Byte
    // address 4608 is sector 9.
    uint32_t first, last;  // data addresses
    uint32_t first_sector, last_sector;
};

TEST_F(RefusalTest, EraseOfBothFamiliesClearsTheNamedSectors)
{
    const EraseCase cases[] = {
        {sim::SdCardKind::sd_v2, CMD32, CMD33, 0, 4608, 0, 9},  // byte addresses
        {sim::SdCardKind::sdhc, CMD32, CMD33, 100, 109, 100, 109},
        {sim::SdCardKind::mmc, CMD35, CMD36, 512 * 20, 512 * 29, 20, 29},
        {sim::SdCardKind::emmc, CMD35, CMD36, 20, 29, 20, 29},
    };
    for (const EraseCase& c : cases) {
        const uint32_t rca = reach(c.kind, sim::SdState::tran);
        std::vector<uint8_t> data(512, 0x5a);
        // Also fills one sector on each side of the range, to catch an erase that goes too far.
        // With 20 to 29 that is 19 to 30; a range from sector 0 has no lower neighbour, and
        // subtracting 1 would wrap around.
        for (uint32_t s = c.first_sector - (c.first_sector ? 1 : 0); s <= c.last_sector + 1; ++s)
            card().storage().write(s, data.data());
        EXPECT_TRUE(command(c.first_word, c.first).ok());
        EXPECT_TRUE(command(c.last_word, c.last).ok());
        EXPECT_TRUE(command(CMD38, 0).ok());
        // The erase keeps the card busy after its response, so the contents are checked only after
        // this wait for transfer complete.
        for (int i = 0; i < 10 && !(readw(reg(kNormalStatus)) & kIntTransferComplete); ++i) {
        }
        writew(reg(kNormalStatus), 0xffff);
        EXPECT_EQ(stored(c.first_sector), std::vector<uint8_t>(512, 0)) << c.first;
        EXPECT_EQ(stored(c.last_sector), std::vector<uint8_t>(512, 0)) << c.first;
        EXPECT_EQ(stored(c.last_sector + 1), data) << c.first;
        if (c.first_sector) {
            EXPECT_EQ(stored(c.first_sector - 1), data) << c.first;
        }
        EXPECT_EQ((command(CMD13, rca << 16).resp[0] >> 9) & 0xf, 4u);
    }
    // CMD38 without a range is an erase sequence error; a range past the
    // end is out of range.
    const uint32_t rca = reach(sim::SdCardKind::sdhc, sim::SdState::tran);
    EXPECT_TRUE(command(CMD38, 0).resp[0] & (1u << 28));
    // The sector count is one past the last valid address, since sdhc counts in sectors. Bit 31
    // reports out of range, and bit 28 above the erase sequence error; neither moves the card out
    // of tran.
    EXPECT_TRUE(command(CMD32, static_cast<uint32_t>(card().storage().sectors())).resp[0] & (1u << 31));
    EXPECT_EQ((command(CMD13, rca << 16).resp[0] >> 9) & 0xf, 4u);
}

}  // namespace
}  // namespace sd_sim
