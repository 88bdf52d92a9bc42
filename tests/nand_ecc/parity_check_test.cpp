// The read-side check on a flagged read: pages and spares laid into the
// simulated chip as the controller would have written them, then single
// stored-code bits or data bits disturbed.
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/nand/ecc.h"
#include "sim/nand/hamming_ecc.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"

namespace {

sim::BoardConfig board_with(const std::string& chip)
{
    sim::BoardConfig c;
    c.nand.chip = chip;
    return c;
}

class ParityCheck : public BoardTest {
protected:
    explicit ParityCheck(const std::string& chip = "") : BoardTest(board_with(chip))
    {
        uart_init();
        nand_init();
        nand_reset();
        main_size = flnand.main_size;
        spare_size = flnand.spare_size;
        ppb = flnand.pages_per_block;
    }

    // Stores count pages of seeded random data from (block, page) on, each
    // spare 0xff but for the controller's codes, and returns the main bytes
    // as a read would hand them to the check.
    std::vector<uint8_t> lay_pages(uint32_t block, uint32_t page, uint32_t count)
    {
        std::mt19937 rng(block * 131u + page);
        std::vector<uint8_t> data(size_t(main_size) * count);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        for (uint32_t j = 0; j < count; ++j) {
            std::vector<uint8_t> raw(main_size + spare_size, 0xff);
            std::copy_n(data.begin() + j * main_size, main_size, raw.begin());
            for (uint32_t s = 0; s < main_size / 512; ++s) {
                const auto code = sim::sector_stored_ecc(&raw[512 * s]);
                std::copy(code.begin(), code.end(), raw.begin() + main_size + code_offset(s));
            }
            board.flash_io.chip(0).store_page(block * ppb + page + j, raw.data());
        }
        return data;
    }

    uint32_t code_offset(uint32_t sector) const { return main_size == 512 ? 6 : 16 * sector + 8; }

    void flip_stored_code(uint32_t block, uint32_t page, uint32_t sector, uint32_t byte, unsigned bit)
    {
        board.flash_io.chip(0).flip_bit(block * ppb + page, main_size + code_offset(sector) + byte, bit);
    }

    uint32_t main_size = 0, spare_size = 0, ppb = 0;
};

TEST_F(ParityCheck, ErasedAndIntactPagesAreRejected)
{
    // Nothing differs, so the controller's flag cannot be explained by the
    // stored code alone.
    const std::vector<uint8_t> erased(main_size, 0xff);
    EXPECT_EQ(ecc_parity_err_chk(10, 0, 1, erased.data()), 0);
    const auto data = lay_pages(10, 4, 2);
    EXPECT_EQ(ecc_parity_err_chk(10, 4, 2, data.data()), 0);
}

TEST_F(ParityCheck, OneFlippedStoredBitOverTheWholeRequestIsAccepted)
{
    ASSERT_EQ(main_size, 2048u);
    auto data = lay_pages(20, 0, 1);
    flip_stored_code(20, 0, 2, 1, 5);  // sector 2's code only
    const auto before = data;
    EXPECT_EQ(ecc_parity_err_chk(20, 0, 1, data.data()), 1);
    EXPECT_EQ(data, before);

    // Spread over a request: the one flip may sit on any of its pages.
    const auto multi = lay_pages(21, 8, 3);
    flip_stored_code(21, 9, 3, 2, 0);
    EXPECT_EQ(ecc_parity_err_chk(21, 8, 3, multi.data()), 1);
    EXPECT_EQ(board.uart.output(), "");
}

TEST_F(ParityCheck, TwoFlipsAcrossPagesStopTheCheckAtTheSecond)
{
    // Pages ppb-3 .. ppb-1 plus one page past the block: had the check read
    // on after the second flip, the out-of-range spare read would complain.
    const uint32_t first = ppb - 3;
    const auto data = lay_pages(30, first, 3);
    std::vector<uint8_t> request(data);
    request.resize(size_t(main_size) * 4, 0xff);
    flip_stored_code(30, first, 0, 0, 3);
    flip_stored_code(30, first + 1, 1, 2, 7);
    EXPECT_EQ(ecc_parity_err_chk(30, first, 4, request.data()), 0);
    EXPECT_EQ(board.uart.output(), "");
}

TEST_F(ParityCheck, OneFlippedDataBitIsRejected)
{
    auto data = lay_pages(40, 0, 1);
    data[1000] ^= 0x10;  // what a read of a page with a real data error returns
    EXPECT_EQ(ecc_parity_err_chk(40, 0, 1, data.data()), 0);
}

TEST_F(ParityCheck, SpareReadPastTheBlockIsReportedAndRejects)
{
    const auto data = lay_pages(50, ppb - 1, 1);
    std::vector<uint8_t> request(data);
    request.resize(size_t(main_size) * 2, 0xff);
    EXPECT_EQ(ecc_parity_err_chk(50, ppb - 1, 2, request.data()), 0);
    EXPECT_EQ(board.uart.output(), "ERR: parameter error in nand_read_spare()");
}

class ParityCheckSmallPage : public ParityCheck {
protected:
    ParityCheckSmallPage() : ParityCheck("hy27us08121b") {}
};

TEST_F(ParityCheckSmallPage, CodeSitsInSpareBytesSixToEight)
{
    ASSERT_EQ(main_size, 512u);
    const auto data = lay_pages(7, 3, 1);
    EXPECT_EQ(ecc_parity_err_chk(7, 3, 1, data.data()), 0);
    flip_stored_code(7, 3, 0, 2, 1);
    EXPECT_EQ(ecc_parity_err_chk(7, 3, 1, data.data()), 1);
    // A flip outside the code bytes is not the check's business.
    board.flash_io.chip(0).flip_bit(7 * ppb + 3, 512 + 9, 0);
    EXPECT_EQ(ecc_parity_err_chk(7, 3, 1, data.data()), 1);
}

}  // namespace

namespace {

// End to end on the controller model: a page programmed with hardware ECC,
// then one stored code bit or one data bit disturbed in the chip.
TEST_F(ParityCheck, FlaggedReadIsAcceptedOnlyForAStoredCodeBit)
{
    uint8_t* out = static_cast<uint8_t*>(dram_ptr(0xc0100000u));
    uint8_t* in = static_cast<uint8_t*>(dram_ptr(0xc0200000u));
    std::mt19937 rng(99);
    for (uint32_t i = 0; i < main_size; ++i)
        out[i] = static_cast<uint8_t>(rng());
    ASSERT_EQ(nand_erase_block(60), 0);
    ASSERT_EQ(nand_prog_pages(60, 2, 1, out), 0);

    flip_stored_code(60, 2, 1, 0, 4);
    EXPECT_EQ(nand_read_pages(60, 2, 1, in, 1), 0);
    EXPECT_TRUE(std::equal(out, out + main_size, in));

    flip_stored_code(60, 2, 1, 0, 4);                           // code intact again
    board.flash_io.chip(0).flip_bit(60 * ppb + 2, 700, 2);      // one data bit
    EXPECT_EQ(nand_read_pages(60, 2, 1, in, 1), -1);
}

}  // namespace
