// What the NAND side of the simulated board costs the host:
//  - bringing up the default 128 MB board (the accesses of a NAND bring-up:
//    reset, ID, the factory-marker scan of every block, two table writes);
//  - a full-device program-and-read pass with hardware ECC, in host time and
//    in passes of memcpy over the same number of bytes;
//  - the memory of a 4 GB part with a few written blocks.
// Drives the registers straight through the board's bus, as a driver would.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "sim/board.h"
#include "fio_registers.h"

namespace {

using WallClock = std::chrono::steady_clock;

double ms_since(WallClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(WallClock::now() - t0).count();
}

size_t resident_bytes()
{
    // The second field of statm is the resident set, counted in pages, so the result takes a page
    // as 4096 bytes. If the file can't be read, both counts stay 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

using namespace fio_registers;

// The three areas lie 1 MB apart. The longest transfer here is one 128 KB block, so the page data,
// the read-back data and the DMA descriptor never overlap.
constexpr uint32_t kPageBuf = 0xc1b00000;  // bus addresses in DRAM
constexpr uint32_t kCheckBuf = 0xc1c00000;
constexpr uint32_t kDesc = 0xc1d00000;

// The register sequences of the driver's operations, without its checks.
class Ops {
public:
    Ops(sim::Board& board, uint32_t control) : b_(board), control_(control)
    {
        // Set in the GPIO model directly, not over the bus. Bank 1 starts at pin 32, so bit 7 is
        // pin 39.
        b_.gpio.bank[1].dir |= 1u << 7;  // GPIO 39 high: not write protected
        b_.gpio.bank[1].data |= 1u << 7;
    }
    void w(uint32_t addr, uint32_t v) { b_.bus.write(addr, v, 4); }
    uint32_t r(uint32_t addr) { return b_.bus.read(addr, 4); }
    // Polls bit 0 with no time limit, so the caller must first have started the operation that
    // sets it.
    void wait(uint32_t addr) { while (!(r(addr) & 1)) {} }
    // Asks the chip how the last operation ended. NAND_STATUS is zeroed first, so that the bit
    // tested belongs to this command; bit 0 set means the chip reports a failure. NAND_DONE is
    // cleared once seen, or the next wait would return at once on the old flag.
    bool status_ok()
    {
        w(NAND_STATUS, 0);
        w(NAND_CMD, 0xc);
        wait(NAND_DONE);
        w(NAND_DONE, 0);
        return !(r(NAND_STATUS) & 1);
    }
    void command(uint32_t word)
    {
        w(NAND_CMD, word);
        wait(NAND_DONE);
        w(NAND_DONE, 0);
    }
    bool erase(uint32_t addr)
    {
        w(FIO_DMA_CTRL, 0x00800000);
        w(FIO_CTRL, 1);
        w(NAND_CTRL, control_);
        w(NAND_DONE, 0);
        // The command code shares the word with the address, which works because a block address
        // has its low 17 bits clear: block 1023 is 0x07fe0000, and the word becomes 0x07fe0009.
        w(NAND_CMD, addr | 9);
        wait(NAND_DONE);
        const uint32_t s = r(FIO_DMA_STATUS);
        w(NAND_DONE, 0);
        w(FIO_DMA_STATUS, 0);
        // Either of the two error bits fails the call at once, and the chip's own status is then
        // not asked for.
        return !(s & 0x06000000) && status_ok();
    }
    bool program(uint32_t addr, uint32_t buf, uint32_t n, bool ecc = true)
    {
        w(FIO_DMA_CTRL, 0x00800000);
        w(FIO_CTRL, ecc ? 0x11 : 1);
        w(NAND_CTRL, ecc ? control_ | 0x04020000 : control_);
        w(DMA_CH0_SRC, buf);
        w(DMA_CH0_DST, DATA_PORT);
        // The length is ORed below the flag bits, the lowest of which is bit 23, so n must stay
        // under 8 MB. A whole block, 0x20000 bytes, gives 0x9e820000 here and 0xc6820000 in
        // FIO_DMA_CTRL.
        w(DMA_CH0_CTRL, n | 0x9e800000);
        w(FIO_DMA_ADDR, addr);
        w(FIO_DMA_CTRL, n | 0xc6800000);
        // Both sides have to finish: the flash controller and the DMA channel each raise a flag of
        // their own. The status is read before the writes that clear it.
        wait(NAND_DONE);
        wait(DMA_DONE);
        const uint32_t s = r(FIO_DMA_STATUS);
        w(NAND_DONE, 0);
        w(FIO_DMA_STATUS, 0);
        w(DMA_DONE, 0);
        return !(s & 0x06000000) && status_ok();
    }
    bool read(uint32_t addr, uint32_t buf, uint32_t n, bool ecc = true)
    {
        w(FIO_DMA_CTRL, 0x00800000);
        w(FIO_CTRL, ecc ? 0x15 : 1);
        w(NAND_CTRL, ecc ? control_ | 0x04080400 : control_ | 0x400);
        w(DMA_CH0_SRC, DATA_PORT);
        w(DMA_CH0_DST, buf);
        w(DMA_CH0_CTRL, n | 0xae800000);
        w(FIO_DMA_ADDR, addr);
        w(FIO_DMA_CTRL, n | 0x86800000);
        wait(DMA_DONE);
        w(DMA_DONE, 0);
        const uint32_t s = r(FIO_DMA_STATUS);
        w(FIO_DMA_STATUS, 0);
        // An error returns before NAND_DONE is waited for or cleared. In full_pass the failed
        // result then skips every later operation.
        if (s & 0x06000000)
            return false;
        wait(NAND_DONE);
        w(NAND_DONE, 0);
        return status_ok();
    }
    // Moves spare bytes through a DMA descriptor in DRAM instead of the channel's source and
    // destination registers. The descriptor is filled through a host pointer, while the channel
    // gets its bus address, kDesc.
    bool spare(bool program, uint32_t addr, uint32_t buf, uint32_t n)
    {
        auto* d = reinterpret_cast<uint32_t*>(b_.dram.at(kDesc));
        // Clears the status word a previous call left in d[8] too; otherwise the wait below could
        // take that old bit 22 for this transfer's.
        std::memset(d, 0, 48);
        d[0] = program ? buf : DATA_PORT;
        d[1] = program ? DATA_PORT : buf;
        // Where the channel reports its status: byte offset 0x20 is word 8, the d[8] polled below.
        d[3] = kDesc + 0x20;
        d[4] = n;
        d[5] = program ? 0x01710003 : 0x01b10003;
        w(FIO_CTRL, program ? 0x10 : 0x11);
        w(NAND_CTRL, control_ | 0x0c000000);
        w(DMA_CH0_DESC, kDesc);
        w(DMA_CH0_CTRL, 0xc0000000);
        w(FIO_DMA_ADDR, addr);
        w(FIO_DMA_CTRL, n | (program ? 0xc1800000 : 0x81800000));
        // Done only when all four signs are there: the flash controller's flag, a nonzero DMA
        // status, the report in the descriptor and the channel's flag.
        while (!((r(NAND_DONE) & 1) && r(FIO_DMA_STATUS) && (d[8] & (1u << 22)) && (r(DMA_DONE) & 1))) {}
        const uint32_t s = r(FIO_DMA_STATUS);
        w(NAND_DONE, 0);
        w(FIO_DMA_STATUS, 0);
        w(DMA_DONE, 0);
        return !(s & 0x06000000) && status_ok();
    }

private:
    sim::Board& b_;
    uint32_t control_;
};

void bring_up()
{
    // Started before the board is built, so the total printed at the end includes construct_ms.
    const auto t0 = WallClock::now();
    sim::Board board;
    const double construct_ms = ms_since(t0);
    Ops ops(board, 0x02e00140);
    // 64 pages of 2048 bytes make 131072 bytes; 1024 such blocks are the 128 MB of the default
    // part.
    const uint32_t block_bytes = 64 * 2048;
    ops.w(NAND_CTRL, 0x02e00140 | 0x00800000);
    ops.command(2);
    ops.command(0xa);
    // Factory markers of every block: the spares of pages 0 to 3.
    for (uint32_t block = 0; block < 1024; ++block)
        ops.spare(false, block * block_bytes, kCheckBuf, 4 * 64);
    // Main and mirror table: erase, page, read back, spare, read back.
    for (uint32_t block : {1023u, 1022u}) {
        ops.erase(block * block_bytes);
        ops.program(block * block_bytes, kPageBuf, 2048);
        ops.read(block * block_bytes, kCheckBuf, 2048);
        ops.spare(true, block * block_bytes, kPageBuf, 64);
        ops.spare(false, block * block_bytes, kCheckBuf, 64);
    }
    // The virtual clock counts picoseconds: divided by 1e9 it gives milliseconds, by 1e12 (as in
    // full_pass) seconds.
    std::printf("bring-up of the default 128 MB board: %.1f ms host (board %.1f ms), %.1f ms virtual, %zu errors\n",
                ms_since(t0), construct_ms, board.clock.now() / 1e9, board.errors().size());
}

void full_pass(bool ecc)
{
    sim::Board board;
    Ops ops(board, 0x02e00140);
    const uint32_t block_bytes = 64 * 2048;
    const uint64_t device_bytes = 1024ull * block_bytes;
    uint8_t* page_buf = board.dram.at(kPageBuf);
    uint8_t* check_buf = board.dram.at(kCheckBuf);
    // i * 131 alone repeats every 256 bytes. Adding i >> 9 makes the 512-byte stretches differ:
    // byte 0 is 0, byte 512 is 1.
    for (uint32_t i = 0; i < block_bytes; ++i)
        page_buf[i] = static_cast<uint8_t>(i * 131 + (i >> 9));

    // One memory pass: memcpy of as many bytes as the device holds.
    std::vector<uint8_t> from(device_bytes, 1), to(device_bytes, 0);
    // Both vectors were filled when constructed, so the copy is timed on memory already touched.
    auto t0 = WallClock::now();
    std::memcpy(to.data(), from.data(), device_bytes);
    const double pass_ms = ms_since(t0);

    // Taken after the two 128 MB vectors exist, so that the growth printed below leaves them out.
    const size_t rss0 = resident_bytes();
    t0 = WallClock::now();
    bool ok = true;
    for (uint32_t block = 0; block < 1024; ++block) {
        std::memcpy(page_buf, &block, sizeof block);  // every block's data differ
        // The && chain stops all flash work at the first failure, so the time of a MISMATCH run
        // covers only part of the device.
        ok = ok && ops.erase(block * block_bytes);
        ok = ok && ops.program(block * block_bytes, kPageBuf, block_bytes, ecc);
        ok = ok && ops.read(block * block_bytes, kCheckBuf, block_bytes, ecc);
        // The block number in the first four bytes also catches a read that left the previous
        // block's data in check_buf. This compare and the memcpy above count in run_ms.
        ok = ok && std::memcmp(page_buf, check_buf, block_bytes) == 0;
    }
    const double run_ms = ms_since(t0);
    std::printf("full program-and-read pass over 128 MB %s ECC: %.0f ms host = %.1f memory passes "
                "(memcpy of 128 MB: %.1f ms), %.2f s virtual, %s, %zu errors\n",
                ecc ? "with" : "without", run_ms, run_ms / pass_ms, pass_ms, board.clock.now() / 1e12, ok ? "verified" : "MISMATCH",
                board.errors().size());
    std::printf("  storage of the full device: %.1f MB model, %.1f MB resident growth\n",
                board.flash_io.memory_bytes() / 1048576.0, (resident_bytes() - rss0) / 1048576.0);
}

void sparse_four_gigabytes()
{
    sim::BoardConfig config;
    config.nand.chip = "k9nbg08";
    // Measured before the board is built, so its models and DRAM mapping are part of the growth.
    const size_t rss0 = resident_bytes();
    auto board = std::make_unique<sim::Board>(config);
    const uint32_t control = 0x03e00170 | 0x8;  // 1 GB chips, four chip enables
    board->fio_glue.b.write(0x4c, 4, 4);
    // Counted like pin 39 above, these are pins 47, 52 and 53.
    board->gpio.bank[1].afsel |= (1u << 15) | (1u << 20) | (1u << 21);
    Ops ops(*board, control);
    const uint32_t block_bytes = 64 * 2048;
    for (uint32_t chip = 0; chip < 4; ++chip) {
        // Each chip spans 1 GB, so the chip number sits in the top two address bits: block 100 of
        // chip 3 is at 0xc0c80000.
        const uint32_t addr = (chip << 30) + 100 * block_bytes;
        ops.erase(addr);
        ops.program(addr, kPageBuf, block_bytes);
    }
    std::printf("4 GB part (k9nbg08, 4 chips) with 4 blocks written: %.2f MB model storage, "
                "%.1f MB resident growth (board with its DRAM mapping included), %zu errors\n",
                board->flash_io.memory_bytes() / 1048576.0, (resident_bytes() - rss0) / 1048576.0,
                board->errors().size());
}

}  // namespace

// Each step builds a board of its own, so no flash contents or virtual time carry over. The
// outcome is in the printed lines, not in the exit code.
int main()
{
    bring_up();
    full_pass(true);
    full_pass(false);
    sparse_four_gigabytes();
    return 0;
}
