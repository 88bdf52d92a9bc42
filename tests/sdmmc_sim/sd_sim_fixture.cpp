/*
 * Plays the part of a driver for the simulated SD/MMC controllers: it writes their registers,
 * polls their status and hands back what the card answered. A test boots a board, selects a slot,
 * which fixes the register base that later calls use, sets the controller up and then identifies
 * the card, which leaves it selected for transfers. Both identifications are chains of command(),
 * while transfer() writes the registers itself because it must also follow the data and its DMA.
 * Polls are bounded by a count, so a model that never answers ends in a failed result and not in a
 * hang.
 */
#include "sd_sim_fixture.h"

#include <cstring>

namespace sd_sim {

sim::Board& SdSimTest::boot(const sim::BoardConfig& config)
{
    // The old board is detached before it is destroyed, so register accesses never go to a dead
    // object. References taken from an earlier boot are invalid afterwards. base keeps its value,
    // so select() is needed again if the slot changes.
    host_attach_board(nullptr);
    board_.reset();
    board_ = std::make_unique<sim::Board>(config);
    host_attach_board(board_.get());
    return *board_;
}

std::vector<std::string> SdSimTest::take_errors()
{
    // TearDown() fails the test on errors left on the board, so a test that provokes some must
    // collect them here.
    std::vector<std::string> errors = board().errors();
    board().bus.clear_errors();
    return errors;
}

sim::BoardConfig SdSimTest::with_card(sim::SdCardKind kind, uint64_t capacity, uint32_t slot,
                                      std::vector<sim::SdFault> faults)
{
    sim::BoardConfig config;
    sim::SdCardConfig card;
    card.kind = kind;
    card.capacity = capacity;
    card.slot = slot;
    card.faults = std::move(faults);
    config.sd.cards.push_back(card);
    return config;
}

void SdSimTest::select(uint32_t slot)
{
    // Slot 4 is on the second controller; other codes use the first, where bit 0 of FIO_CTRL
    // decides between slot 11 and the rest.
    base = slot == 4 ? 0x6000c000 : 0x60002000;
    writel(FIO_CTRL, slot == 11 ? (readl(FIO_CTRL) | 1) : (readl(FIO_CTRL) & ~1u));
    writel(FIO_DMA_CTRL, readl(FIO_DMA_CTRL) | 0x30000000);
}

void SdSimTest::set_up()
{
    // The reset comes first because it clears the power, clock and enable registers written below.
    // A failed ASSERT leaves only this function; the calling test runs on.
    writeb(reg(kSoftwareReset), kResetAll);
    for (int i = 0; i < 100 && readb(reg(kSoftwareReset)); ++i) {
    }
    ASSERT_EQ(readb(reg(kSoftwareReset)), 0);
    writeb(reg(kPowerControl), 9);
    writeb(reg(kTimeoutControl), 0x0e);
    // Bits 0 and 2 enable the internal clock and the card clock, and the upper byte 0x80 divides
    // the base clock by 256 for identification.
    writew(reg(kClockControl), 0x8005);
    for (int i = 0; i < 100 && !(readw(reg(kClockControl)) & kClkInternalStable); ++i) {
    }
    ASSERT_TRUE(readw(reg(kClockControl)) & kClkInternalStable);
    // Without the status enables nothing latches, and command() would poll to its limit.
    writew(reg(kNormalStatusEnable), 0x1cf);
    writew(reg(kNormalSignalEnable), 0x1cf);
    writew(reg(kErrorStatusEnable), 0x1ff);
    writew(reg(kErrorSignalEnable), 0x1ff);
}

// If neither completion nor an error shows up within the polls, error stays 0 but ok() is still
// false. For a command with busy this returns at the response, and the card may still be busy.
Reply SdSimTest::command(uint16_t word, uint32_t arg)
{
    Reply r;
    for (int i = 0; i < 1000 && (readl(reg(kPresentState)) & kPsCmdInhibit); ++i) {
    }
    writel(reg(kArgument), arg);
    writew(reg(kCommand), word);
    for (int i = 0; i < 1000; ++i) {
        r.normal = readw(reg(kNormalStatus));
        r.error = readw(reg(kErrorStatus));
        if ((r.normal & (kIntCommandComplete | kIntError)) || r.error)
            break;
    }
    // The status bits clear where a one is written, so writing back what was read leaves bits that
    // arrived since.
    writew(reg(kNormalStatus), r.normal);
    writew(reg(kErrorStatus), r.error);
    for (int i = 0; i < 4; ++i)
        r.resp[i] = readl(reg(kResponse0 + 4 * i));
    if (r.error)
        reset_lines();
    return r;
}

void SdSimTest::reset_lines()
{
    writeb(reg(kSoftwareReset), kResetCmd | kResetDat);
    for (int i = 0; i < 100 && readb(reg(kSoftwareReset)); ++i) {
    }
}

Identity SdSimTest::identify_sd(bool hcs)
{
    Identity id;
    command(CMD0, 0);
    command(CMD8, 0x1aa);
    // CMD55 applies only to the command right after it, so each round sends it again. If the card
    // never gets ready, the sequence goes on and the caller sees bit 31 of ocr clear.
    for (int i = 0; i < 3000; ++i) {
        command(CMD55, 0);
        const Reply r = command(ACMD41, 0xff0000 | (hcs ? 1u << 30 : 0));
        id.ocr = r.resp[0];
        if (id.ocr & (1u << 31))
            break;
    }
    command(CMD2, 0);
    id.rca = command(CMD3, 0).resp[0] >> 16;
    // CMD9 is accepted only before CMD7 selects the card, and ACMD6 only after it.
    const Reply csd = command(CMD9, id.rca << 16);
    std::memcpy(id.csd, csd.resp, sizeof id.csd);
    command(CMD7, id.rca << 16);
    command(CMD55, id.rca << 16);
    command(ACMD6, 2);
    writeb(reg(kHostControl), 2);
    full_clock();
    return id;
}

Identity SdSimTest::identify_mmc(uint32_t rca)
{
    Identity id;
    command(CMD0, 0);
    for (int i = 0; i < 1000; ++i) {
        id.ocr = command(CMD1, 0x40ff0000).resp[0];
        if (id.ocr & (1u << 31))
            break;
    }
    command(CMD2, 0);
    command(CMD3, rca << 16);
    id.rca = rca;
    const Reply csd = command(CMD9, rca << 16);
    std::memcpy(id.csd, csd.resp, sizeof id.csd);
    command(CMD7, rca << 16);
    writeb(reg(kHostControl), 0);
    full_clock();
    return id;
}

void SdSimTest::full_clock()
{
    // The clock is stopped before the divider changes: 0x8005 becomes 0x8000, then 5 starts it
    // again with divider 0, the undivided base clock.
    writew(reg(kClockControl), readw(reg(kClockControl)) & ~0x5);
    writew(reg(kClockControl), 5);
    for (int i = 0; i < 100 && !(readw(reg(kClockControl)) & kClkInternalStable); ++i) {
    }
    // The low 12 bits are the 512-byte block, and the 7 above them makes SDMA pause at each 512
    // KiB boundary.
    writew(reg(kBlockSize), 0x7200);
}

uint16_t SdSimTest::transfer(bool read, uint32_t address, uint32_t count, uint32_t bus, bool restart)
{
    for (int i = 0; i < 1000 && (readl(reg(kPresentState)) & (kPsCmdInhibit | kPsDatInhibit)); ++i) {
    }
    writel(reg(kSdmaAddress), bus);
    writel(reg(kArgument), address);
    // The register is 16 bits wide, so count must not exceed 65535. The multi-block modes include
    // Auto CMD12, so no stop command is sent here.
    writew(reg(kBlockCount), count == 1 ? 0 : count);
    writew(reg(kTransferMode), count == 1 ? (read ? kReadSingle : kWriteSingle) : (read ? kReadMulti : kWriteMulti));
    writew(reg(kCommand), count == 1 ? (read ? CMD17 : CMD24) : (read ? CMD18 : CMD25));
    uint16_t normal = 0, error = 0;
    for (int i = 0; i < 100000; ++i) {
        normal = readw(reg(kNormalStatus));
        error = readw(reg(kErrorStatus));
        // The status is cleared before the address is rewritten: the rewrite restarts the DMA, and
        // clearing later could wipe out the next boundary's interrupt.
        writew(reg(kNormalStatus), normal & ~kIntError);
        if (restart && (normal & kIntDma))
            writel(reg(kSdmaAddress), readl(reg(kSdmaAddress)));
        if (error || (normal & kIntTransferComplete))
            break;
    }
    writew(reg(kErrorStatus), error);
    if (error || !(normal & kIntTransferComplete)) {
        reset_lines();
        // 0xffff stands for a transfer that ran out of polls without an error bit.
        return error ? error : 0xffff;
    }
    return 0;
}

void SdSimTest::pattern(uint8_t* p, uint32_t n, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bits 23-16. The same seed gives the same bytes, and a shorter pattern is the start of a
        // longer one.
        p[i] = static_cast<uint8_t>(x >> 16);
    }
}

std::vector<uint8_t> SdSimTest::stored(uint64_t sector, uint32_t slot)
{
    std::vector<uint8_t> out(512);
    board().sdmmc.card(slot)->storage().read(sector, out.data());
    return out;
}

}  // namespace sd_sim
