// The 3-byte corrector: every single data bit is restored, a code-bit
// difference leaves the data alone, and anything else is refused without
// touching memory beyond or inside the three bytes.
#include <array>
#include <cstring>

#include "board_fixture.h"
#include "firmware/nand/ecc.h"
#include "firmware/peripherals/uart.h"

namespace {

const char kRefused[] = "More than 1-bit error, the error can't be corrected!\n";

class CorrectData3 : public BoardTest {
protected:
    CorrectData3() { uart_init(); }
};

TEST_F(CorrectData3, RestoresEverySingleDataBit)
{
    const uint8_t good[3] = {0x12, 0x34, 0x56};
    uint8_t stored[2];
    hamming_calculate_ecc_3(good, stored);
    for (unsigned bit = 0; bit < 24; ++bit) {
        uint8_t d[3];
        std::memcpy(d, good, 3);
        d[bit / 8] ^= uint8_t(1u << (bit % 8));
        uint8_t fresh[2];
        hamming_calculate_ecc_3(d, fresh);
        // Either argument order works.
        EXPECT_EQ(hamming_correct_data_3(d, bit % 2 ? stored : fresh, bit % 2 ? fresh : stored), 1) << bit;
        EXPECT_EQ(std::memcmp(d, good, 3), 0) << bit;
    }
    EXPECT_EQ(board.uart.output(), "");
}

TEST_F(CorrectData3, AgreementAndCodeBitErrorsLeaveDataAlone)
{
    uint8_t d[3] = {0x12, 0x34, 0x56};
    uint8_t code[2];
    hamming_calculate_ecc_3(d, code);
    EXPECT_EQ(hamming_correct_data_3(d, code, code), 0);
    for (unsigned bit = 0; bit < 16; ++bit) {
        uint8_t other[2] = {code[0], code[1]};
        other[bit / 8] ^= uint8_t(1u << (bit % 8));
        EXPECT_EQ(hamming_correct_data_3(d, code, other), 2) << bit;
    }
    EXPECT_EQ(d[0], 0x12);
    EXPECT_EQ(d[1], 0x34);
    EXPECT_EQ(d[2], 0x56);
    EXPECT_EQ(board.uart.output(), "");
}

TEST_F(CorrectData3, TwoDataBitErrorsAreRefused)
{
    const uint8_t good[3] = {0x12, 0x34, 0x56};
    uint8_t stored[2];
    hamming_calculate_ecc_3(good, stored);
    uint8_t d[3] = {0x12, 0x34 ^ 0x40, 0x56 ^ 0x01};
    uint8_t fresh[2];
    hamming_calculate_ecc_3(d, fresh);
    EXPECT_EQ(hamming_correct_data_3(d, stored, fresh), -1);
    EXPECT_EQ(d[1], 0x34 ^ 0x40);
    EXPECT_EQ(d[2], 0x56 ^ 0x01);
    EXPECT_EQ(board.uart.output(), kRefused);
}

// Five differing bits that point at byte 3 (x[0] bits 1 and 3) cannot come
// from one flipped data bit; there is no fourth byte to change.
TEST_F(CorrectData3, FiveBitsPointingAtByteThreeAreRefusedUntouched)
{
    std::array<uint8_t, 8> mem = {0x12, 0x34, 0x56, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};
    const auto before = mem;
    const uint8_t a[2] = {0x00, 0x00};
    const uint8_t b[2] = {0x0a | 0x20 | 0x80, 0x02};  // byte 3, bit 7
    EXPECT_EQ(hamming_correct_data_3(mem.data(), a, b), -1);
    EXPECT_EQ(mem, before);
    EXPECT_EQ(board.uart.output(), kRefused);
}

}  // namespace
