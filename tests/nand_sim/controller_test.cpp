// The controller's commands and transfers as the register values select
// them: IDs, erase, page and spare program and read, hardware ECC, the done,
// status and report words, and what happens to values it does not know.
#include <cstring>

#include "sim/nand/hamming_ecc.h"
#include "nand_sim_fixture.h"
#include "firmware/programmer/bad_block.h"

namespace nand_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using ControllerTest = NandSimTest;

// chip goes into the board config, control into NAND_CTRL, and id is compared with the whole word
// the part answers. An empty chip name leaves the config at its default part.
struct IdCase {
    const char* chip;
    uint32_t control;
    uint32_t id;
};

TEST_F(ControllerTest, ResetAndReadIdAnswerWithThePartsId)
{
    const IdCase cases[] = {
        {"", kControl2k128, 0xadf1001d},
        {"hy27us08121b", kControl512x64, 0xad760000},
        {"k9f1208", 0x01a00130, 0xec76a5c0},
        {"0xecd35195", kControl2k1g, 0xecd35195},
    };
    for (const IdCase& c : cases) {
        sim::BoardConfig config;
        config.nand.chip = c.chip;
        boot(config);
        writel(NAND_CTRL, c.control | 0x00800000);
        writel(NAND_CMD, 2);
        EXPECT_EQ(readl(NAND_DONE) & 1, 1u) << c.chip;
        writel(NAND_DONE, 0);
        EXPECT_EQ(readl(NAND_DONE), 0u);
        EXPECT_EQ(read_id(0, c.control), c.id) << c.chip;
        // A reset chip reports ready, not protected, pass.
        EXPECT_EQ(chip_status(), 0xc0u) << c.chip;
    }
}

// The control word a part's geometry calls for: chip size code, bit 8, three
// row cycles above 65536 pages, 2048-byte pages.
uint32_t control_for(const sim::ChipModelSpec& part)
{
    // Finds the smallest code for which 8 MB shifted left by it holds the chip. A 128 MB chip
    // passes 8, 16, 32 and 64 and stops at code 4, which becomes 0x40 in the control word. The
    // 64-bit constant leaves room for large chips.
    uint32_t code = 0;
    while ((uint64_t(8) << 20 << code) < part.chip_bytes())
        ++code;
    // Two row cycles carry 16 bits, so exactly 65536 pages still fit and only a larger count needs
    // the third. 1024 blocks of 64 pages stay at two; 4096 blocks of 32 pages make 131072 and get
    // 0x01000000.
    const uint64_t pages = uint64_t(part.pages_per_block) * part.blocks_per_chip;
    return (code << 4) | 0x100 | (pages > 65536 ? 0x01000000 : 0) | (part.main_size == 2048 ? 0x02000000 : 0);
}

TEST_F(ControllerTest, EveryCataloguePartAnswersItsIdAndStoresPagesInItsLastBlock)
{
    for (const sim::ChipModelSpec& part : sim::chip_catalog()) {
        sim::BoardConfig config;
        config.nand.chip = part.name;
        boot(config);
        control = control_for(part);
        EXPECT_EQ(read_id(0, control), part.id_word()) << part.name;
        // The ID read above is answered by chip 0 without routing. For the chips after it, the
        // extra chip enables must be routed and the mode value 0x8 set in NAND_CTRL, or the
        // address reaches no chip.
        if (part.chips > 1) {  // the last block lies on the last chip
            route_chip_enables(true, true, true, true);
            control |= 0x8;
        }
        const uint32_t last = board().flash_io.blocks() - 1;
        const uint32_t at = page_address(last, part.pages_per_block - 1, part.main_size, part.pages_per_block);
        uint8_t* out = buffer(0, part.main_size, 0x5a);
        uint8_t* in = buffer(1, part.main_size);
        EXPECT_EQ(page_program(at, out, part.main_size, true).chip_status, 0xc0u) << part.name;
        EXPECT_EQ(page_read(at, in, part.main_size, true).dma_status, kDone) << part.name;
        EXPECT_EQ(in[part.main_size - 1], 0x5a) << part.name;
        // Page number within its own chip. With two chips of 8192 blocks and 64 pages per block,
        // last is 16383, the remainder 8191, and the page 8192 * 64 - 1 = 524287 on chip 16383 /
        // 8192 = 1. Looking into that chip's store catches a program and a read that agree with
        // each other but use the wrong chip.
        const uint32_t chip_page = (last % part.blocks_per_chip + 1) * part.pages_per_block - 1;
        EXPECT_FALSE(chip(last / part.blocks_per_chip).is_erased(chip_page)) << part.name;
    }
}

TEST_F(ControllerTest, PagesRoundTripWithTheirEccCodeInTheSpare)
{
    struct Case {
        const char* chip;
        uint32_t control;
        uint32_t main_size;
        uint32_t ppb;
        std::vector<uint32_t> ecc_bytes;  // spare offsets of the code bytes, sector by sector
    };
    const Case cases[] = {
        {"", kControl2k128, 2048, 64, {8, 9, 10, 24, 25, 26, 40, 41, 42, 56, 57, 58}},
        {"hy27us08121b", kControl512x64, 512, 32, {6, 7, 8}},
    };
    for (const Case& c : cases) {
        sim::BoardConfig config;
        config.nand.chip = c.chip;
        boot(config);
        control = c.control;
        const uint32_t n = 2 * c.main_size;
        uint8_t* out = buffer(0, n);
        // i * 7 alone repeats every 256 bytes and would make all sectors equal. The i / 251 term
        // shifts the pattern as it goes, so swapped sectors or pages do not compare equal.
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const uint32_t at = page_address(3, 5, c.main_size, c.ppb);

        Outcome o = page_program(at, out, n, true);
        EXPECT_EQ(o.dma_status, kDone) << c.chip;
        EXPECT_EQ(o.chip_status & 1, 0u);
        for (uint32_t p = 0; p < 2; ++p) {
            const std::vector<uint8_t> spare = chip().spare(3 * c.ppb + 5 + p);
            for (uint32_t s = 0; s < c.ecc_bytes.size() / 3; ++s) {
                // The expected code is computed from the source buffer, not from what the chip
                // holds. The spare carries its complement, so a code byte of 0x00 is stored as
                // 0xff, the same as an erased byte.
                const auto code = sim::sector_hamming_code(out + p * c.main_size + s * 512);
                for (uint32_t j = 0; j < 3; ++j)
                    EXPECT_EQ(spare[c.ecc_bytes[3 * s + j]], static_cast<uint8_t>(~code[j])) << c.chip << " sector " << s;
            }
        }

        uint8_t* in = buffer(1, n, 0x5a);
        o = page_read(at, in, n, true);
        EXPECT_EQ(o.dma_status, kDone) << c.chip;
        EXPECT_EQ(o.chip_status & 1, 0u);
        EXPECT_EQ(std::memcmp(in, out, n), 0) << c.chip;
        EXPECT_EQ(chip().main(3 * c.ppb + 6), std::vector<uint8_t>(out + c.main_size, out + n));
    }
}

TEST_F(ControllerTest, EraseTakesTheBlockAddressAndLeavesAllOnes)
{
    uint8_t* out = buffer(0, 2048, 0x00);
    // Pages 0 and 63 are the two ends of block 3, and page 0 of block 4 is its neighbour, so an
    // erase that covers too little or too much is seen.
    ASSERT_EQ(page_program(page_address(3, 0), out, 2048, true).dma_status, kDone);
    ASSERT_EQ(page_program(page_address(3, 63), out, 2048, false).dma_status, kDone);
    ASSERT_EQ(page_program(page_address(4, 0), out, 2048, false).dma_status, kDone);
    const Outcome o = erase(0x60000);  // block 3
    // An erase moves no data, so a good one leaves the DMA status at 0 rather than kDone; its
    // result is bit 0 of the chip status.
    EXPECT_EQ(o.dma_status, 0u);
    EXPECT_EQ(o.chip_status & 1, 0u);
    EXPECT_TRUE(chip().is_erased(3 * 64));
    EXPECT_TRUE(chip().is_erased(3 * 64 + 63));
    EXPECT_FALSE(chip().is_erased(4 * 64));
    uint8_t* in = buffer(1, 2048);
    EXPECT_EQ(page_read(page_address(3, 0), in, 2048, true).dma_status, kDone);  // erased: no ECC flag
    EXPECT_EQ(in[0], 0xff);
    EXPECT_EQ(in[2047], 0xff);
}

TEST_F(ControllerTest, SpareAreasOfConsecutivePagesLieBackToBackAndTheReportSaysDone)
{
    uint8_t* out = buffer(0, 4 * 64);
    // 256 bytes counting down from 0xff give each byte of the four spares its own value, so any
    // shift or swap between pages shows.
    for (uint32_t i = 0; i < 4 * 64; ++i)
        out[i] = static_cast<uint8_t>(0xff - i);
    Outcome o = spare_program(page_address(9, 0), out, 4 * 64);
    EXPECT_EQ(o.dma_status, kDone);
    EXPECT_EQ(o.chip_status & 1, 0u);
    EXPECT_EQ(report, 1u << 22);
    for (uint32_t p = 0; p < 4; ++p)
        EXPECT_THAT(chip().spare(9 * 64 + p), ElementsAreArray(out + p * 64, 64)) << p;
    EXPECT_TRUE(chip().main(9 * 64)[0] == 0xff);

    uint8_t* in = buffer(1, 4 * 64);
    o = spare_read(page_address(9, 0), in, 4 * 64);
    EXPECT_EQ(o.dma_status, kDone);
    EXPECT_EQ(report, 1u << 22);
    EXPECT_EQ(std::memcmp(in, out, 4 * 64), 0);
    // The last page of a block alone.
    EXPECT_EQ(spare_read(page_address(9, 63), in, 64).dma_status, kDone);
    EXPECT_EQ(in[0], 0xff);
}

TEST_F(ControllerTest, EccFlagRisesWhenAStoredBitDisagreesWithTheData)
{
    uint8_t* out = buffer(0, 2048);
    // A fixed seed gives the same page in each run. Unsigned arithmetic wraps by definition, and
    // the byte comes from bits 16 to 23 because the low bits of such a generator repeat after
    // short periods.
    uint32_t x = 1;
    for (uint32_t i = 0; i < 2048; ++i, x = x * 1103515245 + 12345)
        out[i] = static_cast<uint8_t>(x >> 16);
    uint8_t* in = buffer(1, 2048);
    const uint32_t page = 2 * 64 + 7;
    const uint32_t at = page_address(2, 7);

    struct Case {
        const char* what;
        // Counts through the raw page, so the spare starts at 2048. For sector 2's code, 2048 + 16
        // * 2 + 9 is spare byte 41, the middle of bytes 40 to 42; 2048 + 3 lies outside all code
        // bytes.
        uint32_t flip_offset;  // main then spare; ~0u: none
        bool ecc_program;
        bool ecc_read;
        uint32_t expect;
    };
    // The last case leaves the code bytes erased, and 0xff there does not match this data, so a
    // read with ECC raises the flag though no bit was disturbed.
    const Case cases[] = {
        {"intact", ~0u, true, true, kDone},
        {"stored code bit of sector 2", 2048 + 16 * 2 + 9, true, true, kDone | kEcc},
        {"data bit", 1000, true, true, kDone | kEcc},
        {"free spare byte", 2048 + 3, true, true, kDone},
        {"data bit, read without ECC", 1000, true, false, kDone},
        {"programmed without ECC", ~0u, false, true, kDone | kEcc},
    };
    for (const Case& c : cases) {
        // The erase removes the previous case's data and its flipped bit, so each case starts from
        // an erased block.
        erase(page_address(2, 0));
        ASSERT_EQ(page_program(at, out, 2048, c.ecc_program).dma_status, kDone) << c.what;
        if (c.flip_offset != ~0u)
            chip().flip_bit(page, c.flip_offset, 4);
        const Outcome o = page_read(at, in, 2048, c.ecc_read);
        EXPECT_EQ(o.dma_status, c.expect) << c.what;
        // The data come back as stored, flag or not.
        EXPECT_EQ(in[1000] ^ out[1000], c.flip_offset == 1000 ? 0x10 : 0) << c.what;
    }
}

TEST_F(ControllerTest, ValuesOfNoKnownOperationEndWithABoardErrorAndAnErrorStatus)
{
    uint8_t* buf = buffer(0, 4096);
    struct Case {
        const char* what;
        uint32_t fio_ctrl;
        uint32_t nand_op;
        uint32_t dma_ctrl;
        uint32_t fio_dma_ctrl;
        uint32_t address;
        const char* message;
    };
    const Case cases[] = {
        {"read mode with program values", 0x15, 0x04020000, 2048 | 0x9e800000, 2048 | 0xc6800000, 0, "no known transfer"},
        {"counts differ", 0x11, 0x04020000, 2048 | 0x9e800000, 4096 | 0xc6800000, 0, "bytes"},
        {"not a page start", 1, 0, 2048 | 0x9e800000, 2048 | 0xc6800000, 0x100, "not the start of a page"},
        {"part of a page", 1, 0, 1000 | 0x9e800000, 1000 | 0xc6800000, 0, "not whole"},
        {"beyond the chip", 1, 0, 2048 | 0x9e800000, 2048 | 0xc6800000, 0x80000000u, "reaches no chip"},
    };
    for (const Case& c : cases) {
        writel(FIO_CTRL, c.fio_ctrl);
        writel(NAND_CTRL, control | c.nand_op);
        writel(DMA_CH0_SRC, dma_address(buf));
        writel(DMA_CH0_DST, DATA_PORT);
        writel(DMA_CH0_CTRL, c.dma_ctrl);
        writel(FIO_DMA_ADDR, c.address);
        // This write comes last: mode, NAND operation, channel and address must all be set when
        // the transfer is started.
        writel(FIO_DMA_CTRL, c.fio_dma_ctrl);
        // Both done bits rise even though the operation was refused, so code polling them does not
        // wait for ever.
        EXPECT_EQ(readl(NAND_DONE) & 1, 1u) << c.what;
        EXPECT_EQ(readl(DMA_DONE) & 1, 1u) << c.what;
        EXPECT_EQ(readl(FIO_DMA_STATUS), kDone | kError) << c.what;
        EXPECT_EQ(readl(FIO_DMA_CTRL) & 0x80000000u, 0u) << c.what;
        EXPECT_EQ(readl(DMA_CH0_CTRL) & 0x80000000u, 0u) << c.what;
        EXPECT_THAT(take_errors(), ElementsAre(HasSubstr(c.message))) << c.what;
        writel(NAND_DONE, 0);
        writel(DMA_DONE, 0);
        writel(FIO_DMA_STATUS, 0);
    }
    EXPECT_TRUE(chip().is_erased(0));
}

// A page of the test program's own memory: host memory that is not the
// firmware's, which no DMA engine reaches.
alignas(32) uint8_t g_host_page[2048] = {0x5a, 0xa5, 0x3c};

TEST_F(ControllerTest, DmaReachesOnlyMemoryThroughAnAlignedDescriptor)
{
    EXPECT_EQ(page_program(page_address(1, 0), g_host_page, 2048, true).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("is not memory")));
    EXPECT_EQ(page_read(page_address(1, 0), g_host_page, 2048, true).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("memory the engine may write")));
    EXPECT_EQ(g_host_page[0], 0x5a);
    // The page read is erased, so a read that got through would have turned these bytes into 0xff;
    // 0x00 is the array's own zero fill.
    EXPECT_EQ(g_host_page[3], 0x00);
    EXPECT_TRUE(chip().is_erased(64));
    const auto* nowhere = reinterpret_cast<const uint8_t*>(uintptr_t{0x1000});
    EXPECT_EQ(page_program(page_address(1, 1), nowhere, 2048, true).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("is not memory")));
    EXPECT_TRUE(chip().is_erased(65));

    // Filled with 0x00 because page 0 of block 1 has an erased spare: 0xff here means the transfer
    // ran, 0x00 that nothing arrived.
    uint8_t* in = buffer(0, 64, 0x00);
    auto spare_read_via = [&](uint32_t desc, uint32_t report_word) {
        // A descriptor address below DRAM goes only to the channel register; the words themselves
        // are then written at 0xc1c00000, so dram_ptr is given DRAM addresses alone.
        auto* d = static_cast<uint32_t*>(dram_ptr(desc >= 0xc0000000u ? desc : 0xc1c00000u));
        // The 48 bytes reach past the descriptor words to offset 0x20, where the valid call puts
        // its report word, so a 1 << 22 found there afterwards was written by that run.
        std::memset(d, 0, 48);
        d[0] = DATA_PORT;
        d[1] = dma_address(in);
        d[3] = report_word;
        d[4] = 64;
        d[5] = 0x01b10003;
        writel(FIO_CTRL, 0x11);
        writel(NAND_CTRL, control | 0x0c000000);
        writel(DMA_CH0_DESC, desc);
        writel(DMA_CH0_CTRL, 0xc0000000);
        writel(FIO_DMA_ADDR, page_address(1, 0));
        writel(FIO_DMA_CTRL, 64 | 0x81800000);
        const uint32_t status = readl(FIO_DMA_STATUS);
        writel(NAND_DONE, 0);
        writel(FIO_DMA_STATUS, 0);
        writel(DMA_DONE, 0);
        return status;
    };
    struct Case {
        const char* what;
        uint32_t desc;
        uint32_t report_word;
        const char* message;
    };
    // Each row breaks one rule and keeps the others: 0xc1c00010 is in DRAM but 16 bytes off, and
    // in the last three rows the descriptor is in order while the report word is not memory the
    // engine may write.
    const Case cases[] = {
        {"descriptor off its alignment", 0xc1c00010, 0xc1c00030, "not 32-byte aligned"},
        {"descriptor outside memory", 0x1000, 0xc1c00020, "descriptor at 0x00001000 is not in memory"},
        {"report word outside memory", 0xc1c00000, 0x1000, "report word at 0x00001000"},
        {"report word in the firmware's constants", 0xc1c00000, dma_address(oobfree_2048), "report word"},
        {"report word in other host memory", 0xc1c00000, dma_address(g_host_page), "report word"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spare_read_via(c.desc, c.report_word), kDone | kError) << c.what;
        EXPECT_THAT(take_errors(), ElementsAre(HasSubstr(c.message))) << c.what;
        EXPECT_EQ(in[0], 0x00) << c.what;
    }
    EXPECT_EQ(spare_read_via(0xc1c00000, 0xc1c00020), kDone);
    EXPECT_EQ(in[0], 0xff);  // page 0's marker: not written
    EXPECT_EQ(*static_cast<uint32_t*>(dram_ptr(0xc1c00020)), 1u << 22);

    // The channel takes its descriptor address when it starts.
    std::memset(in, 0, 64);
    // The descriptor words from the call above are still in DRAM; only the target buffer was
    // zeroed.
    writel(DMA_CH0_DESC, 0xc1c00000);
    writel(DMA_CH0_CTRL, 0xc0000000);
    // 0xc1c00040 is aligned and in DRAM, so the only objection can be that the channel is running.
    // The transfer must then finish through the first descriptor.
    writel(DMA_CH0_DESC, 0xc1c00040);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("while channel 0 runs")));
    writel(FIO_CTRL, 0x11);
    writel(NAND_CTRL, control | 0x0c000000);
    writel(FIO_DMA_ADDR, page_address(1, 0));
    writel(FIO_DMA_CTRL, 64 | 0x81800000);
    EXPECT_EQ(readl(FIO_DMA_STATUS), kDone);
    EXPECT_EQ(in[0], 0xff);
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);
    writel(DMA_DONE, 0);
}

TEST_F(ControllerTest, NandCtrlThatDoesNotDescribeThePartIsABoardError)
{
    uint8_t* buf = buffer(0, 2048);
    control = kControl512x64;  // 512-byte pages, 64 MB, three row cycles
    EXPECT_EQ(page_read(0, buf, 2048, false).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("gives 512-byte pages")));
    // A 128 MB part with 2048-byte pages has 65536 of them and needs two row cycles, so this extra
    // bit contradicts it.
    control = kControl2k128 | 0x01000000;  // three row cycles on a 128 MB part
    EXPECT_EQ(erase(0).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("row address cycles")));
}

TEST_F(ControllerTest, UnknownRegistersAndNarrowAccessesAreBoardErrors)
{
    (void)readl(0x60001004);
    writel(0x600121f0, 1);
    (void)readb(NAND_DONE);
    writel(NAND_ID, 0);
    // The glue block beside NAND_EXT_CE holds only its few words.
    (void)readl(NAND_EXT_CE + 4);
    writew(NAND_EXT_CE, 4);
    EXPECT_EQ(take_errors().size(), 6u);
    EXPECT_EQ(readl(NAND_EXT_CE), 0u);
}

}  // namespace
}  // namespace nand_sim
