// What the SD/MMC side of the simulated board costs the host:
//  - identifying a 32 GB SDHC card (the register sequence of a driver);
//  - writing and reading 128 MB through the controller's SDMA in 512 KB
//    multiple-block commands, in host time against the virtual time the
//    card would take;
//  - the memory of the 32 GB card holding those 128 MB.
// Drives the registers straight through the board's bus, as a driver would.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/board.h"
#include "sim/sdmmc/sd_host_regs.h"

namespace {

using WallClock = std::chrono::steady_clock;
using namespace sim::sdhc;

constexpr uint32_t kBase = 0x60002000;
// The alignment matters for SDMA, which pauses at each 512 KB boundary set in identify. One run of
// 1024 sectors is exactly 512 KB, so it ends on the boundary and the address never needs renewing
// midway.
constexpr uint32_t kBuf = 0xc1000000;  // 512 KB aligned, in DRAM
constexpr uint32_t kRun = 1024;        // sectors a command
constexpr uint32_t kTotal = 128u << 20;

double ms_since(WallClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(WallClock::now() - t0).count();
}

size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

class Host {
public:
    explicit Host(sim::Board& board) : b_(board) {}
    void w8(uint32_t off, uint32_t v) { b_.bus.write(kBase + off, v, 1); }
    void w16(uint32_t off, uint32_t v) { b_.bus.write(kBase + off, v, 2); }
    void w32(uint32_t off, uint32_t v) { b_.bus.write(kBase + off, v, 4); }
    uint32_t r8(uint32_t off) { return b_.bus.read(kBase + off, 1); }
    uint32_t r16(uint32_t off) { return b_.bus.read(kBase + off, 2); }
    uint32_t r32(uint32_t off) { return b_.bus.read(kBase + off, 4); }

    // Sends a command without data and returns the first response word. The argument goes in first
    // because writing kCommand starts the command. The wait also ends on an error, and the
    // response register is returned then too.
    uint32_t command(uint16_t word, uint32_t arg)
    {
        w32(kArgument, arg);
        w16(kCommand, word);
        uint32_t n = 0;
        while (!((n = r16(kNormalStatus)) & (kIntCommandComplete | kIntError))) {
        }
        // Status bits clear when written back as 1. The error bits go first, since the summary
        // error bit in the normal status follows them.
        w16(kErrorStatus, r16(kErrorStatus));
        w16(kNormalStatus, n);
        return r32(kResponse0);
    }
    bool transfer(bool read, uint32_t sector)
    {
        w32(kSdmaAddress, kBuf);
        // An SDHC card takes its address in sectors, not bytes, so the sector number is passed
        // unscaled.
        w32(kArgument, sector);
        w16(kBlockCount, kRun);
        // The two modes differ only in bit 4, the direction. Both have the controller send the
        // stop command itself after the last block.
        w16(kTransferMode, read ? 0x37 : 0x27);
        // The high byte is the command number: 0x12 is 18, read multiple blocks, and 0x19 is 25,
        // write multiple blocks.
        w16(kCommand, read ? 0x123a : 0x193a);
        uint32_t n = 0;
        while (!((n = r16(kNormalStatus)) & (kIntTransferComplete | kIntError))) {
        }
        w16(kNormalStatus, n);
        return r16(kErrorStatus) == 0;
    }
    void identify()
    {
        b_.bus.write(0x60001080, 0x30000000, 4);  // flash I/O DMA to the SD side
        w8(kSoftwareReset, kResetAll);
        // The controller clears the reset bit itself when it is done; registers set earlier would
        // be lost.
        while (r8(kSoftwareReset)) {
        }
        w8(kPowerControl, 9);
        w8(kTimeoutControl, 0x0e);
        // Identification runs on a divided clock; the full clock is set only once the card is
        // selected and its bus widened.
        w16(kClockControl, 0x8005);
        while (!(r16(kClockControl) & kClkInternalStable)) {
        }
        // Status bits show up only when enabled here. Without bits 0 and 1, command and transfer
        // complete, the polling loops would not see success.
        w16(kNormalStatusEnable, 0x1cf);
        w16(kErrorStatusEnable, 0x1ff);
        command(0x0000, 0);
        command(0x081a, 0x1aa);
        // Command 41 is an application command, so 55 must precede it in every round. Bit 31 of
        // the answer says the card has finished powering up; bit 30 of the argument announces
        // support for high-capacity cards.
        do {
            command(0x371a, 0);
        } while (!(command(0x2902, 0x40ff0000) & (1u << 31)));
        command(0x0209, 0);
        // The card publishes its address in the upper half of the response, and later commands
        // expect it back in the same place.
        const uint32_t rca = command(0x031a, 0) >> 16;
        command(0x0909, rca << 16);
        command(0x071b, rca << 16);
        command(0x371a, rca << 16);
        // The card goes to four data lines first, then the host with the write below; data
        // transfers need both at the same width.
        command(0x061a, 2);
        w8(kHostControl, 2);
        w16(kClockControl, 5);
        while (!(r16(kClockControl) & kClkInternalStable)) {
        }
        // Blocks of 0x200 bytes, with the SDMA boundary field at 7, which is 512 KB.
        w16(kBlockSize, 0x7200);
    }

private:
    sim::Board& b_;
};

}  // namespace

int main()
{
    sim::BoardConfig config;
    sim::SdCardConfig card;
    card.kind = sim::SdCardKind::sdhc;
    card.capacity = 32ull << 30;
    config.sd.cards.push_back(card);
    sim::Board board(config);
    Host host(board);

    auto t0 = WallClock::now();
    host.identify();
    std::printf("identify 32 GB SDHC: %.3f ms host, %.1f ms virtual\n", ms_since(t0),
                double(board.clock.now()) / sim::kMillisecond);

    uint8_t* buf = board.dram.at(kBuf);
    // 128 MB in runs of 512 KB makes 256 steps.
    const uint32_t steps = kTotal / (kRun * 512);
    sim::Picoseconds v0 = board.clock.now();
    t0 = WallClock::now();
    bool ok = true;
    for (uint32_t i = 0; i < steps; ++i) {
        // The fill runs from 1 to 255 and is never 0: step 254 writes 255, step 255 writes 1
        // again. The fill counts in the write time.
        std::memset(buf, static_cast<int>(i % 255 + 1), kRun * 512);
        // The transfer stands before && ok, so the remaining runs go on after a failure and ok
        // still keeps it.
        ok = host.transfer(false, i * kRun) && ok;
    }
    double ms = ms_since(t0);
    std::printf("write 128 MB: %.1f ms host (%.0f MB/s), %.2f s virtual%s\n", ms, 128 / (ms / 1000),
                double(board.clock.now() - v0) / (1000 * sim::kMillisecond), ok ? "" : ", FAILED");

    // Both clocks restart here, so the read figures exclude the writing.
    v0 = board.clock.now();
    t0 = WallClock::now();
    for (uint32_t i = 0; i < steps; ++i) {
        // Checks just the last byte of each run, which keeps the compare out of the measured time.
        ok = host.transfer(true, i * kRun) && buf[kRun * 512 - 1] == i % 255 + 1 && ok;
    }
    ms = ms_since(t0);
    std::printf("read 128 MB: %.1f ms host (%.0f MB/s), %.2f s virtual%s\n", ms, 128 / (ms / 1000),
                double(board.clock.now() - v0) / (1000 * sim::kMillisecond), ok ? "" : ", FAILED");

    // 3 is the card's slot number, not its place in config.sd.cards, where it is entry 0.
    const sim::SdStorage& storage = board.sdmmc.card(3)->storage();
    std::printf("32 GB card with 128 MB written: %zu sectors stored, %.1f MB of storage, %.1f MB resident\n",
                storage.stored_sectors(), storage.memory_bytes() / 1048576.0, resident_bytes() / 1048576.0);
    std::printf("board errors: %zu\n", board.errors().size());
    // A failed transfer, a wrong byte or an error recorded by the board gives exit code 1.
    return ok && board.errors().empty() ? 0 : 1;
}
