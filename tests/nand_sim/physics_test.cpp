// The chips' physics and the faults a board can carry: programs only clear
// bits and are counted, write protect, factory-bad blocks, injected faults,
// a hung chip, and the virtual time that operations take.
#include "sim/nand/hamming_ecc.h"
#include "sim/nand/nand_timing.h"
#include "nand_sim_fixture.h"

namespace nand_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using PhysicsTest = NandSimTest;

// The limit comes from the part in use, so the test follows whatever the default board carries.
// Block 1 page 0 is page 1 * 64 + 0 = 64 in the chip's own numbering, which is the index used with
// chip().
TEST_F(PhysicsTest, ProgramsOnlyClearBitsAndAreCountedUpToThePartsLimit)
{
    uint8_t* a = buffer(0, 2048, 0xf0);
    uint8_t* b = buffer(1, 2048, 0x3c);
    const uint32_t limit = board().flash_io.part().max_partial_programs;
    ASSERT_EQ(page_program(page_address(1, 0), a, 2048, false).dma_status, kDone);
    ASSERT_EQ(page_program(page_address(1, 0), b, 2048, false).dma_status, kDone);
    // Programming 0x3c over 0xf0 keeps only the bits set in both: 0xf0 & 0x3c = 0x30.
    EXPECT_EQ(chip().main(64)[100], 0x30);
    EXPECT_EQ(chip().program_count(64), 2u);
    // Two programs are already counted, so starting at 2 brings the page exactly to its limit
    // without an error. The program after the loop is the first one over it.
    for (uint32_t i = 2; i < limit; ++i)
        page_program(page_address(1, 0), b, 2048, false);
    EXPECT_TRUE(board().errors().empty());
    page_program(page_address(1, 0), b, 2048, false);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("programs since its erase")));
    // The erase starts the count again.
    erase(page_address(1, 0));
    EXPECT_EQ(chip().program_count(64), 0u);
    page_program(page_address(1, 0), b, 2048, false);
    EXPECT_EQ(chip().program_count(64), 1u);
}

// The chip status tells the cases apart: 0xc0 is ready and not protected with the fail bit clear,
// while 0x41 has lost bit 7 and gained fail bit 0. Page 0 of block 6 is programmed first, so that
// a refused erase has something to leave behind; pages 1 and 2 start erased and must stay so.
TEST_F(PhysicsTest, WriteProtectLowFailsProgramsAndErasesAndChangesNothing)
{
    uint8_t* out = buffer(0, 64, 0x00);
    ASSERT_EQ(page_program(page_address(6, 0), buffer(1, 2048, 0x11), 2048, true).chip_status, 0xc0u);
    write_protect(true);
    EXPECT_EQ(erase(page_address(6, 0)).chip_status, 0x41u);  // ready, protected, fail
    EXPECT_EQ(page_program(page_address(6, 1), out, 2048, true).chip_status & 1, 1u);
    EXPECT_EQ(spare_program(page_address(6, 2), out, 64).chip_status & 1, 1u);
    EXPECT_FALSE(chip().is_erased(6 * 64));
    EXPECT_TRUE(chip().is_erased(6 * 64 + 1));
    EXPECT_TRUE(chip().is_erased(6 * 64 + 2));
    // A line that is not driven at all protects too.
    write_protect(false);
    // The data bit is still high here; only the output direction is dropped. This shows that
    // protection follows the driven level of the pin and not the latch.
    board().gpio.bank[1].dir &= ~(1u << 7);
    EXPECT_EQ(erase(page_address(6, 0)).chip_status & 1, 1u);
    write_protect(false);
    EXPECT_EQ(erase(page_address(6, 0)).chip_status, 0xc0u);
    EXPECT_TRUE(chip().is_erased(6 * 64));
}

TEST_F(PhysicsTest, FactoryBadBlocksShipWithTheirMarkerAndKeepIt)
{
    struct Case {
        const char* chip;
        uint32_t control;
        uint32_t main_size, spare_size, ppb;
        uint32_t marker;
    };
    // The two parts keep the marker at different spare bytes: byte 0 with 2048-byte pages, byte 5
    // with 512-byte pages. The control word and the geometry must change together with the chip,
    // since page_address() and the register sequences depend on them.
    const Case cases[] = {
        {"", kControl2k128, 2048, 64, 64, 0},
        {"hy27us08121b", kControl512x64, 512, 16, 32, 5},
    };
    for (const Case& c : cases) {
        sim::BoardConfig config;
        config.nand.chip = c.chip;
        // Each pair is a block and the page that carries the marker, so block 5 is marked in page
        // 0 and block 9 in page 1.
        config.nand.factory_bad = {{5, 0}, {9, 1}};
        boot(config);
        control = c.control;
        // Room for the spare areas of pages 0 to 3, which arrive back to back. Page 1's marker is
        // therefore at spare_size + marker, which is 64 + 0 = 64 for the first part and 16 + 5 =
        // 21 for the second.
        uint8_t* in = buffer(0, 4 * c.spare_size);
        ASSERT_EQ(spare_read(page_address(5, 0, c.main_size, c.ppb), in, 4 * c.spare_size).dma_status, kDone);
        EXPECT_EQ(in[c.marker], 0x00) << c.chip;
        EXPECT_EQ(in[c.spare_size + c.marker], 0xff);
        ASSERT_EQ(spare_read(page_address(9, 0, c.main_size, c.ppb), in, 4 * c.spare_size).dma_status, kDone);
        EXPECT_EQ(in[c.marker], 0xff) << c.chip;
        EXPECT_EQ(in[c.spare_size + c.marker], 0x00);
        EXPECT_EQ(in[c.marker == 0 ? 5 : 0], 0xff);  // the other size's position stays clear

        EXPECT_EQ(erase(page_address(5, 0, c.main_size, c.ppb)).chip_status & 1, 1u) << c.chip;
        EXPECT_EQ(page_program(page_address(9, 2, c.main_size, c.ppb), buffer(1, c.main_size), c.main_size, true)
                          .chip_status & 1,
                  1u);
        // The refused erase must not have wiped the marker, or the block would look good
        // afterwards. Block 6 then shows that an unmarked block still erases.
        EXPECT_EQ(chip().spare(5 * c.ppb)[c.marker], 0x00) << c.chip;
        EXPECT_EQ(erase(page_address(6, 0, c.main_size, c.ppb)).chip_status & 1, 0u) << c.chip;
    }
}

TEST_F(PhysicsTest, InjectedFaultsFireOnceOrAlways)
{
    sim::BoardConfig config;
    // The faults with a final true are used up by their first hit. The erase fault has no such
    // argument and fails both erases below.
    config.nand.faults = {
        sim::NandFault::program_fail(10, 1, true),
        sim::NandFault::erase_fail(11),
        sim::NandFault::dma_error(12, 3, true),
        sim::NandFault::spare_program_ignored(13),
    };
    boot(config);
    uint8_t* out = buffer(0, 2048, 0x42);
    uint8_t* in = buffer(1, 2048);

    EXPECT_EQ(page_program(page_address(10, 0), out, 2048, true).chip_status & 1, 0u);
    // Page 0 of the same block passed just before, so the fault is tied to page 1. The failed
    // program leaves the page erased, and the repeat succeeds because the fault is spent.
    EXPECT_EQ(page_program(page_address(10, 1), out, 2048, true).chip_status & 1, 1u);
    EXPECT_TRUE(chip().is_erased(10 * 64 + 1));
    EXPECT_EQ(page_program(page_address(10, 1), out, 2048, true).chip_status & 1, 0u);

    EXPECT_EQ(erase(page_address(11, 0)).chip_status & 1, 1u);
    EXPECT_EQ(erase(page_address(11, 0)).chip_status & 1, 1u);

    // The error bit on any page of a transfer; nothing moves.
    EXPECT_EQ(page_program(page_address(12, 2), out, 2 * 2048, true).dma_status, kDone | kError);
    // The fault names page 3, but the transfer starts at page 2. Page 2 staying erased shows that
    // the whole transfer is dropped, including pages ahead of the faulty one.
    EXPECT_TRUE(chip().is_erased(12 * 64 + 2));
    EXPECT_EQ(page_program(page_address(12, 2), out, 2 * 2048, true).dma_status, kDone);
    EXPECT_EQ(page_read(page_address(12, 3), in, 2048, true).dma_status, kDone);

    uint8_t* marker = buffer(2, 64, 0xff);
    marker[0] = 0x00;
    // The chip reports success although nothing was stored, so only a look at the spare bytes and
    // the program count reveals this fault.
    EXPECT_EQ(spare_program(page_address(13, 2), marker, 64).chip_status & 1, 0u);
    EXPECT_EQ(chip().spare(13 * 64 + 2)[0], 0xff);
    EXPECT_EQ(chip().program_count(13 * 64 + 2), 0u);
}

TEST_F(PhysicsTest, BitFlipsLandAfterProgrammingInDataCodeOrSpare)
{
    sim::BoardConfig config;
    config.nand.faults = {
        sim::NandFault::bit_flip(20, 0, sim::NandArea::main, 513, 2),
        sim::NandFault::bit_flip(20, 1, sim::NandArea::ecc, 3 * 3 + 1, 7),  // sector 3, code byte 1
        sim::NandFault::bit_flip(20, 2, sim::NandArea::spare, 2, 0),
    };
    boot(config);
    uint8_t* out = buffer(0, 3 * 2048, 0x00);
    ASSERT_EQ(page_program(page_address(20, 0), out, 3 * 2048, true).dma_status, kDone);
    EXPECT_EQ(chip().main(20 * 64)[513], 0x04);
    // The code of sector 3 starts at spare byte 16 * 3 + 8, so its byte 1 is byte 57. Page 3 was
    // never programmed and reads 0xff there, which is also the stored code byte for all-zero data.
    // The difference is therefore just the flipped bit 7.
    EXPECT_EQ(chip().spare(20 * 64 + 1)[16 * 3 + 9] ^ chip().spare(20 * 64 + 3)[16 * 3 + 9], 0x80);
    EXPECT_EQ(chip().spare(20 * 64 + 2)[2], 0xfe);
    uint8_t* in = buffer(1, 2048);
    EXPECT_EQ(page_read(page_address(20, 0), in, 2048, true).dma_status, kDone | kEcc);
    EXPECT_EQ(page_read(page_address(20, 1), in, 2048, true).dma_status, kDone | kEcc);
    // Spare byte 2 lies outside the data and its code, so this flip goes unnoticed by the ECC
    // check, unlike the two before it.
    EXPECT_EQ(page_read(page_address(20, 2), in, 2048, true).dma_status, kDone);
    // Once: the next program of the page stays intact.
    erase(page_address(20, 0));
    ASSERT_EQ(page_program(page_address(20, 0), out, 2048, true).dma_status, kDone);
    EXPECT_EQ(chip().main(20 * 64)[513], 0x00);
}

TEST_F(PhysicsTest, FaultsLandWhereTheySayOrAreRefused)
{
    // 512-byte pages: one sector, its code at spare bytes 6-8.
    sim::BoardConfig config;
    config.nand.chip = "hy27us08121b";
    boot(config);
    control = kControl512x64;
    struct Refused {
        const char* what;
        sim::NandFault fault;
    };
    // Each entry is one past the last valid value: code bytes 0-2, main bytes 0-511, spare bytes
    // 0-15 and bits 0-7.
    const Refused refused[] = {
        {"code of a second sector", sim::NandFault::bit_flip(2, 0, sim::NandArea::ecc, 3, 0)},
        {"main byte past the page", sim::NandFault::bit_flip(2, 0, sim::NandArea::main, 512, 0)},
        {"spare byte past the spare", sim::NandFault::bit_flip(2, 0, sim::NandArea::spare, 16, 0)},
        {"bit 8", sim::NandFault::bit_flip(2, 0, sim::NandArea::main, 0, 8)},
    };
    for (const Refused& r : refused) {
        board().flash_io.add_fault(r.fault);
        // Taking the errors in every round keeps the count at exactly one per refused fault and
        // leaves nothing for TearDown.
        EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("outside the page"))) << r.what;
    }
    board().flash_io.add_fault(sim::NandFault::bit_flip(2, 0, sim::NandArea::ecc, 2, 3));
    // An erase fault that names a page still fails the erase of its block.
    sim::NandFault erase_fault = sim::NandFault::erase_fail(3);
    erase_fault.page = 5;
    board().flash_io.add_fault(erase_fault);
    EXPECT_TRUE(board().errors().empty());

    uint8_t* out = buffer(0, 512, 0x00);
    ASSERT_EQ(page_program(page_address(2, 0, 512, 32), out, 512, true).dma_status, kDone);
    const auto code = sim::sector_stored_ecc(out);
    // All-zero data has the stored code ff ff ff, so flipping bit 3 of the third byte leaves 0xf7
    // at spare byte 6 + 2 = 8. The other two bytes must be untouched.
    EXPECT_EQ(chip().spare(2 * 32)[8], code[2] ^ 0x08);
    EXPECT_EQ(chip().spare(2 * 32)[6], code[0]);
    EXPECT_EQ(chip().spare(2 * 32)[7], code[1]);
    EXPECT_EQ(erase(page_address(3, 0, 512, 32)).chip_status & 1, 1u);
}

TEST_F(PhysicsTest, HungChipEndsEveryPollWithABoardErrorAfterTheTimeOut)
{
    sim::BoardConfig config;
    config.nand.faults = {sim::NandFault::chip_hang(0)};
    boot(config);
    const auto t0 = board().clock.now();
    // Writes the command directly instead of through command(), which would clear the done bit
    // before the test could look at it.
    writel(NAND_CMD, 2);
    EXPECT_EQ(readl(NAND_DONE) & 1, 1u);
    // The time is virtual, so a single poll is enough to get past the timeout; the test itself
    // does not wait.
    EXPECT_GE(board().clock.now() - t0, sim::kNandHangTimeout);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("never became ready")));
    writel(NAND_DONE, 0);

    EXPECT_EQ(read_id(0, control), 0u);
    take_errors();
    EXPECT_EQ(page_program(0, buffer(0, 2048), 2048, true).dma_status, kDone | kError);
    EXPECT_EQ(spare_read(0, buffer(1, 64), 64).dma_status, kDone | kError);
    // The report's completion bit is set even for a failed transfer, which lets the descriptor
    // poll end.
    EXPECT_EQ(report, 1u << 22);
    EXPECT_EQ(erase(0).dma_status, kDone | kError);
    // One error per operation: each ended with kError, so no status command followed to add
    // another.
    EXPECT_EQ(take_errors().size(), 3u);
}

TEST_F(PhysicsTest, PollsThatCanNeverEndAreEndedWithABoardError)
{
    // DMA channel started, the controller never.
    writel(DMA_CH0_SRC, DATA_PORT);
    writel(DMA_CH0_DST, dma_address(buffer(0, 2048)));
    writel(DMA_CH0_CTRL, 2048 | 0xae800000);
    EXPECT_EQ(readl(DMA_DONE) & 1, 1u);
    EXPECT_EQ(readl(FIO_DMA_STATUS), kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("never began")));
    // Clears what the aborted transfer left, or the next loop would see its done bit at once.
    writel(DMA_DONE, 0);
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);

    // Waiting for done with nothing started.
    uint32_t reads = 0;
    // The bound only keeps a broken model from hanging the test; reaching it is a failure.
    while (!(readl(NAND_DONE) & 1) && reads < 2000000)
        ++reads;
    EXPECT_LT(reads, 2000000u);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("no operation in flight")));
}

TEST_F(PhysicsTest, OperationsTakeTheirDatasheetTimes)
{
    const sim::ChipModelSpec& part = board().flash_io.part();
    uint8_t* buf = buffer(0, 4 * 2048);
    // Measures on the board's virtual clock, so the result does not depend on the speed of the
    // host.
    auto elapsed = [&](auto&& op) {
        const auto t0 = board().clock.now();
        op();
        return board().clock.now() - t0;
    };
    const sim::Picoseconds slack = 5 * sim::kMicrosecond;  // register accesses
    const auto e = elapsed([&] { erase(page_address(1, 0)); });
    EXPECT_GE(e, part.t_erase_us * sim::kMicrosecond);
    EXPECT_LT(e, part.t_erase_us * sim::kMicrosecond + slack);
    const auto w = elapsed([&] { page_program(page_address(1, 0), buf, 4 * 2048, true); });
    // The pages are expected strictly one after another, each with its array time plus the
    // transfer of 2048 bytes. Overlapping them would fall below the lower bound.
    const auto w_expect = 4 * (part.t_prog_us * sim::kMicrosecond + 2048 * sim::kNandByteTime);
    EXPECT_GE(w, w_expect);
    EXPECT_LT(w, w_expect + slack);
    const auto r = elapsed([&] { page_read(page_address(1, 0), buf, 4 * 2048, true); });
    const auto r_expect = 4 * (part.t_read_us * sim::kMicrosecond + 2048 * sim::kNandByteTime);
    EXPECT_GE(r, r_expect);
    EXPECT_LT(r, r_expect + slack);
}

}  // namespace
}  // namespace nand_sim
