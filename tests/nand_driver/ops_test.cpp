// Data operations on the model: argument checks, program/read round trips
// with and without hardware ECC, spare transfers, the write-protect line and
// the failure paths.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "firmware/nand/bbt.h"
#include "sim/nand/hamming_ecc.h"
#include "firmware/nand/nand.h"
#include "sim/nand/spare_layout.h"
#include "nand_fixture.h"

namespace {

// GPIO number of the write-protect line. Low means protected, so the tests expect it low whenever
// no erase or program is running.
constexpr uint32_t kWp = 39;

class NandOps : public NandTest {
protected:
    // Replaces any earlier board and runs the whole bring-up, so the geometry in flnand and the
    // bad-block table belong to this configuration before a test uses them.
    void up(const sim::BoardConfig& config = nand_board())
    {
        boot(config);
        dev_init_on_dram_stack();
        ASSERT_GE(flnand.banks, 1u);
    }
    sim::NandChip& chip0() { return board().flash_io.chip(0); }
    // Page index counted from the start of the chip, as the model's accessors take it. It uses the
    // live geometry, so it is valid only after up(): with 64 pages per block, block 7 page 10 is
    // 458.
    uint32_t chip_page(uint32_t block, uint32_t page) { return block * flnand.pages_per_block + page; }

    std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
    {
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(seed);
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }
};

// ---------------------------------------------------------------------------
// Page address
// ---------------------------------------------------------------------------

TEST_F(NandOps, PageAddressByPageSize)
{
    // No board is booted, because the calculation needs only these two fields. Block 3 page 5 is
    // page 3 * 64 + 5 = 197, and 197 * 2048 = 0x62800; with 32 pages of 512 bytes it is 101 * 512
    // = 0xca00. A page size of 4096 has no address form here and yields all ones.
    flnand.pages_per_block = 64;
    flnand.main_size = 2048;
    EXPECT_EQ(addr_from_block_page(3, 5), 0x62800u);
    flnand.pages_per_block = 32;
    flnand.main_size = 512;
    EXPECT_EQ(addr_from_block_page(3, 5), 0xca00u);
    flnand.main_size = 4096;
    EXPECT_EQ(addr_from_block_page(3, 5), 0xffffffffu);
}

// ---------------------------------------------------------------------------
// Argument checks
// ---------------------------------------------------------------------------

struct ArgCase {
    uint32_t page;
    uint32_t count;
    bool null_buf;
};

// Seven flash controller values and five DMA values. The struct is a plain array of words without
// padding, so memcmp compares exactly the register contents.
struct ControllerSnapshot {
    uint32_t v[12];
    bool operator==(const ControllerSnapshot& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

ControllerSnapshot snapshot(sim::Board& b)
{
    const auto& c = b.flash_io.controller;
    const auto& d = b.flash_io.dma;
    return {{c.fio_ctrl, c.fio_dma_ctrl, c.fio_dma_addr, c.fio_dma_status, c.nand_ctrl, c.nand_cmd, c.nand_done,
             d.ctrl, d.src, d.dst, d.status, d.desc}};
}

TEST_F(NandOps, RefusedArgumentsPrintTheOperationAndTouchNothing)
{
    up();
    uint8_t* buf = dram_buffer(0, 64 * 2048);
    // With 64 pages per block these are, in order: a range running past the block end (62 + 4 =
    // 66), no pages, more than a block, a start page outside the block, a null buffer, and a sum
    // that wraps. In the last one 0xffffffff + 2 is 1 in 32 bits, so a check on the sum alone
    // would let it through.
    const ArgCase refused[] = {{62, 4, false}, {0, 0, false}, {0, 65, false}, {64, 1, false}, {0, 1, true},
                               {0xffffffffu, 2, false}};
    using Op = int (*)(uint32_t, uint32_t, uint32_t, uint8_t*);
    struct Named {
        const char* message;
        Op op;
    };
    // The lambdas bring five different signatures to one shape. nand_read_pages_ecc is expected to
    // report under the name nand_read_pages. The order matters for the valid request at the end of
    // each round: the spare program follows the checked reads of the same page, because its zero
    // bytes would overwrite the codes they rely on.
    const Named ops[] = {
        {"ERR: parameter error in nand_prog_pages()",
         [](uint32_t b, uint32_t p, uint32_t c, uint8_t* x) { return nand_prog_pages(b, p, c, x); }},
        {"ERR: parameter error in nand_read_pages()",
         [](uint32_t b, uint32_t p, uint32_t c, uint8_t* x) { return nand_read_pages(b, p, c, x, 1); }},
        {"ERR: parameter error in nand_read_pages()",
         [](uint32_t b, uint32_t p, uint32_t c, uint8_t* x) { return nand_read_pages_ecc(b, p, c, x); }},
        {"ERR: parameter error in nand_prog_spare()",
         [](uint32_t b, uint32_t p, uint32_t c, uint8_t* x) { return nand_prog_spare(b, p, c, x); }},
        {"ERR: parameter error in nand_read_spare()",
         [](uint32_t b, uint32_t p, uint32_t c, uint8_t* x) { return nand_read_spare(b, p, c, x); }},
    };
    for (const Named& op : ops) {
        for (const ArgCase& a : refused) {
            const std::string before = console();
            const ControllerSnapshot regs = snapshot(board());
            // The DMA descriptor lives in memory, not in a register, so the snapshot does not
            // cover it and it is compared separately.
            const fio_dma_desc desc = G_fio_dmadesc;
            EXPECT_EQ(op.op(20, a.page, a.count, a.null_buf ? nullptr : buf), -1);
            // The console text accumulates over the whole test; cutting off the earlier part
            // leaves just what this call printed.
            EXPECT_EQ(console().substr(before.size()), op.message) << a.page << "/" << a.count;
            EXPECT_TRUE(snapshot(board()) == regs);
            EXPECT_EQ(std::memcmp(&desc, &G_fio_dmadesc, sizeof desc), 0);
        }
        // The last page of the block alone is a valid request.
        const std::string before = console();
        EXPECT_EQ(op.op(20, 63, 1, buf), 0) << op.message;
        EXPECT_EQ(console(), before);
    }
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST_F(NandOps, PagesRoundTripWithHardwareEcc)
{
    up();
    const uint32_t n = 4 * 2048;
    const auto data = random_bytes(n, 1);
    // The two buffers lie 1 MB apart and the host vector keeps the reference copy, so neither
    // transfer can alter what the results are compared with.
    uint8_t* out = dram_buffer(0, n);
    uint8_t* in = dram_buffer(0x100000, n);
    std::memcpy(out, data.data(), n);

    ASSERT_EQ(nand_prog_pages(7, 10, 4, out), 0);
    ASSERT_EQ(nand_read_pages(7, 10, 4, in, 1), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), n), 0);
    // Cleared so that bytes left by the first read cannot make the unchecked read look successful.
    std::memset(in, 0, n);
    ASSERT_EQ(nand_read_pages(7, 10, 4, in, 0), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), n), 0);

    // The controller stored each sector's code in the page's spare area.
    for (uint32_t p = 0; p < 4; p++) {
        // Reads the model's storage directly, so a mistake shared by the driver's program and read
        // paths cannot cancel out.
        const auto main = chip0().main(chip_page(7, 10 + p));
        const auto spare = chip0().spare(chip_page(7, 10 + p));
        EXPECT_EQ(std::memcmp(main.data(), data.data() + p * 2048, 2048), 0);
        for (uint32_t s = 0; s < 4; s++) {
            // A 2048-byte page holds four 512-byte sectors, each with its own three-byte code at a
            // position given by the spare layout.
            const auto code = sim::sector_stored_ecc(main.data() + 512 * s);
            EXPECT_EQ(std::memcmp(spare.data() + sim::ecc_offset(2048, s), code.data(), 3), 0) << p << "/" << s;
        }
    }
    // Pages 10 to 13 were written, so their neighbours on both sides must still be erased.
    EXPECT_TRUE(chip0().is_erased(chip_page(7, 9)));
    EXPECT_TRUE(chip0().is_erased(chip_page(7, 14)));
}

TEST_F(NandOps, ChipWithoutEccProgramsAndReadsPlain)
{
    up(nand_board("mt29f1g08abada"));
    ASSERT_EQ(nand_db_id, 43);
    const auto data = random_bytes(2048, 2);
    uint8_t* out = dram_buffer(0, 2048);
    uint8_t* in = dram_buffer(0x10000, 2048);
    std::memcpy(out, data.data(), 2048);
    ASSERT_EQ(nand_prog_pages(9, 0, 1, out), 0);
    // Asking for the check changes nothing: the record says no ECC.
    ASSERT_EQ(nand_read_pages(9, 0, 1, in, 1), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), 2048), 0);
    // A spare area still full of 0xff shows that no code was written along with the data.
    const auto spare = chip0().spare(chip_page(9, 0));
    EXPECT_EQ(spare, std::vector<uint8_t>(64, 0xff));
}

TEST_F(NandOps, SpareAreasMoveBackToBack)
{
    up();
    const auto data = random_bytes(4 * 64, 3);
    uint8_t* out = dram_buffer(0, 256);
    uint8_t* in = dram_buffer(0x1000, 256);
    std::memcpy(out, data.data(), 256);
    ASSERT_EQ(nand_prog_spare(11, 0, 4, out), 0);
    // Page p must hold bytes 64 * p up to 64 * (p + 1) of the buffer, so page 2 gets bytes 128 to
    // 191.
    for (uint32_t p = 0; p < 4; p++)
        EXPECT_EQ(chip0().spare(chip_page(11, p)), std::vector<uint8_t>(data.begin() + 64 * p, data.begin() + 64 * (p + 1)));
    ASSERT_EQ(nand_read_spare(11, 0, 4, in), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), 256), 0);
    // The descriptor still describes the last operation, the read: a single transfer covers all
    // four spare areas, 4 * 64 = 256 bytes.
    EXPECT_EQ(G_fio_dmadesc.xfer_count, 256u);
    EXPECT_EQ(G_fio_dmadesc.attr, 0x01b10003u);
}

TEST_F(NandOps, SmallPageChipRoundTrip)
{
    up(nand_board("k9f1208"));
    ASSERT_EQ(flnand.main_size, 512u);
    const auto data = random_bytes(32 * 512, 4);
    uint8_t* out = dram_buffer(0, 32 * 512);
    uint8_t* in = dram_buffer(0x10000, 32 * 512);
    std::memcpy(out, data.data(), data.size());
    ASSERT_EQ(nand_prog_pages(3, 0, 32, out), 0);
    ASSERT_EQ(nand_read_pages(3, 0, 32, in, 1), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), data.size()), 0);
    ASSERT_EQ(nand_read_spare(3, 5, 1, in), 0);
    // A 512-byte page is one sector with one code, so the code of page 5 covers the data from byte
    // 5 * 512 = 2560.
    const auto code = sim::sector_stored_ecc(data.data() + 5 * 512);
    EXPECT_EQ(std::memcmp(in + sim::ecc_offset(512, 0), code.data(), 3), 0);
}

// ---------------------------------------------------------------------------
// Write protect
// ---------------------------------------------------------------------------

TEST_F(NandOps, WriteProtectIsLowExceptDuringErasesAndPrograms)
{
    up();
    // Bring-up alone must already leave the line driven and low, before the first operation of the
    // test.
    EXPECT_TRUE(board().gpio.is_output(kWp));
    EXPECT_FALSE(board().gpio.level(kWp));
    uint8_t* buf = dram_buffer(0, 2048);
    std::memset(buf, 0x5a, 2048);
    // The model refuses programs and erases while the line is low, so
    // success shows it was raised; afterwards it is low again.
    EXPECT_EQ(nand_erase_block(30), 0);
    EXPECT_FALSE(board().gpio.level(kWp));
    EXPECT_EQ(nand_prog_pages(30, 0, 1, buf), 0);
    EXPECT_FALSE(board().gpio.level(kWp));
    EXPECT_EQ(nand_prog_spare(30, 5, 1, buf), 0);
    EXPECT_FALSE(board().gpio.level(kWp));
    EXPECT_EQ(nand_read_pages(30, 0, 1, buf, 1), 0);
    EXPECT_FALSE(board().gpio.level(kWp));
    // Looks at the flash itself, since a success code alone would not prove that the data arrived.
    EXPECT_EQ(chip0().main(chip_page(30, 0))[0], 0x5a);

    // Failures leave it low too.
    board().flash_io.add_fault(sim::NandFault::program_fail(31));
    EXPECT_EQ(nand_prog_pages(31, 0, 1, buf), -1);
    EXPECT_FALSE(board().gpio.level(kWp));
}

// ---------------------------------------------------------------------------
// Failure paths
// ---------------------------------------------------------------------------

TEST_F(NandOps, ProgramStatusFailure)
{
    up();
    uint8_t* buf = dram_buffer(0, 2048);
    // The fault is limited to page 3 of block 40. Page and spare programs both fail there, while
    // page 4 of the same block still works.
    board().flash_io.add_fault(sim::NandFault::program_fail(40, 3));
    EXPECT_EQ(nand_prog_pages(40, 3, 1, buf), -1);
    EXPECT_EQ(nand_prog_spare(40, 3, 1, buf), -1);
    EXPECT_EQ(nand_prog_pages(40, 4, 1, buf), 0);
}

TEST_F(NandOps, DmaErrorFailsEveryTransfer)
{
    up();
    uint8_t* buf = dram_buffer(0, 2048);
    // The fault stays in force for all four operations but covers page 0 only. The final read uses
    // page 1, which was never programmed: an erased sector's code is ff ff ff, which is what an
    // erased spare area holds, so the check passes.
    board().flash_io.add_fault(sim::NandFault::dma_error(41, 0));
    EXPECT_EQ(nand_prog_pages(41, 0, 1, buf), -1);
    EXPECT_EQ(nand_read_pages(41, 0, 1, buf, 1), -1);
    EXPECT_EQ(nand_prog_spare(41, 0, 1, buf), -1);
    EXPECT_EQ(nand_read_spare(41, 0, 1, buf), -1);
    // The controller is usable afterwards.
    EXPECT_EQ(nand_read_pages(41, 1, 1, buf, 1), 0);
}

TEST_F(NandOps, EraseFailureKeepsTheTable)
{
    up();
    ASSERT_EQ(nand_update_bbt(50, 0, 2), 0);  // worn
    // Taken after the block was marked worn, so that a difference later on could come only from
    // the erase.
    const uint8_t version = bbt_main_descr.version;
    board().flash_io.add_fault(sim::NandFault::erase_fail(50));
    EXPECT_EQ(nand_erase_block(50), -1);
    EXPECT_EQ(nand_isbad_bbt(50), NAND_BB_LATE);
    EXPECT_EQ(bbt_main_descr.version, version);
    // The chip was reset after the failure and answers normally.
    EXPECT_EQ(nand_erase_block(51), 0);
}

TEST_F(NandOps, CleanEraseMakesAWornBlockGoodInBothTables)
{
    up();
    ASSERT_EQ(nand_update_bbt(50, 0, 2), 0);
    ASSERT_EQ(nand_isbad_bbt(50), NAND_BB_LATE);
    const uint8_t version = bbt_main_descr.version;
    EXPECT_EQ(nand_erase_block(50), 0);
    EXPECT_EQ(nand_isbad_bbt(50), NAND_BB_GOOD);
    // The cast keeps the sum to eight bits, so a version of 255 is followed by 0.
    EXPECT_EQ(bbt_main_descr.version, uint8_t(version + 1));
    EXPECT_EQ(bbt_mirror_descr.version, uint8_t(version + 1));
    // Both flash copies say so: block 50's two bits read 11 (good).
    for (const nand_bbt_descr* d : {&bbt_main_descr, &bbt_mirror_descr}) {
        // The block number is signed; a negative one would become a huge page number in the cast
        // below.
        ASSERT_GE(d->block, 0);
        const auto table = chip0().main(chip_page(static_cast<uint32_t>(d->block), 0));
        // Each table byte describes four blocks, lowest block in the lowest bits. Block 50 is in
        // byte 12 (50 / 4), shifted down by 2 * 2 = 4 bits.
        EXPECT_EQ((table[50 / 4] >> (2 * (50 % 4))) & 3, 3);
    }
}

TEST_F(NandOps, EccFlagAcceptedOnlyForOneStoredCodeBit)
{
    up();
    const auto data = random_bytes(2 * 2048, 5);
    uint8_t* out = dram_buffer(0, 2 * 2048);
    uint8_t* in = dram_buffer(0x10000, 2 * 2048);
    std::memcpy(out, data.data(), data.size());

    // One flipped bit in the stored code of sector 2: accepted, data as read.
    board().flash_io.add_fault(sim::NandFault::bit_flip(60, 0, sim::NandArea::ecc, 3 * 2 + 1, 4));
    // The fault sits in code byte 3 * 2 + 1 = 7, the middle one of the three bytes that belong to
    // sector 2. Programming still reports success; only a checked read can notice the flip.
    ASSERT_EQ(nand_prog_pages(60, 0, 1, out), 0);
    EXPECT_EQ(nand_read_pages(60, 0, 1, in, 1), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), 2048), 0);

    // One flipped data bit: twelve code bits disagree, rejected.
    board().flash_io.add_fault(sim::NandFault::bit_flip(61, 0, sim::NandArea::main, 700, 2));
    // Byte 700 lies in sector 1, which spans bytes 512 to 1023. The read reports failure and does
    // not repair the bit.
    ASSERT_EQ(nand_prog_pages(61, 0, 1, out), 0);
    EXPECT_EQ(nand_read_pages(61, 0, 1, in, 1), -1);

    // A code bit flipped on each of two pages of one request: rejected.
    board().flash_io.add_fault(sim::NandFault::bit_flip(62, 0, sim::NandArea::ecc, 0, 0));
    board().flash_io.add_fault(sim::NandFault::bit_flip(62, 1, sim::NandArea::ecc, 0, 0));
    ASSERT_EQ(nand_prog_pages(62, 0, 2, out), 0);
    // Each page has just one wrong code bit, so it is the total over the request that exceeds the
    // limit. Reading page 0 alone passes.
    EXPECT_EQ(nand_read_pages(62, 0, 2, in, 1), -1);
    EXPECT_EQ(nand_read_pages(62, 0, 1, in, 1), 0);
    EXPECT_FALSE(board().gpio.level(kWp));
}

TEST_F(NandOps, HungChipEndsInFailuresNotAHang)
{
    // The fault is part of the board description, so bring-up meets the hung chip too, and
    // dev_init_on_dram_stack still expects it to return 0. The board errors are cleared at the end
    // because TearDown requires an empty list.
    sim::BoardConfig config = nand_board();
    sim::NandFault hang;
    hang.kind = sim::NandFaultKind::chip_hang;
    config.nand.faults.push_back(hang);
    boot(config);
    dev_init_on_dram_stack();
    uint8_t* buf = dram_buffer(0, 2048);
    EXPECT_EQ(nand_erase_block(5), -1);
    EXPECT_EQ(nand_prog_pages(5, 0, 1, buf), -1);
    EXPECT_EQ(nand_read_pages(5, 0, 1, buf, 1), -1);
    EXPECT_FALSE(board().gpio.level(kWp));
    // The model reports the hung chip as board errors; that is the point here.
    board().bus.clear_errors();
}

// ---------------------------------------------------------------------------
// Multi-page and byte-offset reads
// ---------------------------------------------------------------------------

TEST_F(NandOps, MultiPageReadCrossesBlocksAndPassesOverBadOnes)
{
    up();
    const auto data = random_bytes(10 * 2048, 6);
    uint8_t* out = dram_buffer(0, 10 * 2048);
    uint8_t* in = dram_buffer(0x100000, 10 * 2048);
    std::memcpy(out, data.data(), data.size());
    // Pages 60-63 of block 20, 0-5 of block 21, and the same 0-5 in block 22.
    ASSERT_EQ(nand_prog_pages(20, 60, 4, out), 0);
    // Blocks 21 and 22 get identical pages, so the expected bytes stay the same whether or not
    // block 21 is passed over.
    ASSERT_EQ(nand_prog_pages(21, 0, 6, out + 4 * 2048), 0);
    ASSERT_EQ(nand_prog_pages(22, 0, 6, out + 4 * 2048), 0);

    EXPECT_EQ(nand_read(20, 60, 10, in), 0);
    EXPECT_EQ(std::memcmp(in, data.data(), data.size()), 0);
    // A request for zero pages succeeds.
    EXPECT_EQ(nand_read(20, 60, 0, in), 0);

    ASSERT_EQ(nand_update_bbt(21, 0, 2), 0);  // worn
    std::memset(in, 0, data.size());
    // Since both blocks hold the same data, the return value of 1 instead of 0 is what shows that
    // the worn block was passed over.
    EXPECT_EQ(nand_read(20, 60, 10, in), 1);
    EXPECT_EQ(std::memcmp(in, data.data(), data.size()), 0);

    // Full blocks in the middle.
    const auto big = random_bytes(64 * 2048, 7);
    // The buffer was requested for ten pages, but dram_buffer only clears memory and reserves
    // nothing. These 64 pages take 0x20000 bytes and end well below the input buffer at 0x100000.
    std::memcpy(out, big.data(), big.size());
    ASSERT_EQ(nand_prog_pages(24, 0, 64, out), 0);
    ASSERT_EQ(nand_prog_pages(25, 0, 1, out), 0);
    uint8_t* all = dram_buffer(0x200000, 66 * 2048);
    // The 66 pages are the last page of block 23, all 64 of block 24 and the first of block 25.
    // Block 23 was never written, so the comparison starts one page in; the final page, at 65 *
    // 2048, repeats the first page of the pattern.
    EXPECT_EQ(nand_read(23, 63, 66, all), 0);
    EXPECT_EQ(std::memcmp(all + 2048, big.data(), big.size()), 0);
    EXPECT_EQ(std::memcmp(all + 65 * 2048, big.data(), 2048), 0);
}

TEST_F(NandOps, ByteOffsetReadSplitsHeadMiddleTail)
{
    up();
    const auto data = random_bytes(3 * 2048, 8);
    uint8_t* out = dram_buffer(0, 3 * 2048);
    std::memcpy(out, data.data(), data.size());
    ASSERT_EQ(nand_prog_pages(1, 0, 3, out), 0);

    uint8_t* dst = dram_buffer(0x10000, 5000);
    // The address is block 1, page 0, byte 100. The 5000 bytes split into a head of 2048 - 100 =
    // 1948, one full page of 2048 and a tail of 1004, and the return value is the number of bytes
    // copied.
    EXPECT_EQ(nand_read_data(dst, 2048 * 64 + 100, 5000), 5000);
    EXPECT_EQ(std::memcmp(dst, data.data() + 100, 5000), 0);

    // Within one page.
    EXPECT_EQ(nand_read_data(dst, 2048 * 64 + 10, 20), 20);
    EXPECT_EQ(std::memcmp(dst, data.data() + 10, 20), 0);

    // A failing read ends the copy with what was copied before it.
    board().flash_io.add_fault(sim::NandFault::dma_error(1, 2));
    // The fault hits page 2, where the tail lies, so only head and middle count: 1948 + 2048 =
    // 3996.
    EXPECT_EQ(nand_read_data(dst, 2048 * 64 + 100, 5000), 1948 + 2048);
}

}  // namespace
