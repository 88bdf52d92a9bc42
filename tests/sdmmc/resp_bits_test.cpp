// Bit fields of the 128-bit CSD copy, checked against a 128-bit integer.
#include <gtest/gtest.h>

#include "firmware/sdmmc/sdmmc.h"

namespace {

struct BitsCase {
    int start;
    int len;
};

TEST(RespBitsTest, FieldsWithinAndAcrossWords)
{
    const uint32_t words[4] = {0x400e0032u, 0x5b590000u, 0x1ffff7f8u, 0x0a4040c0u};
    for (int i = 0; i < 4; i++)
        card.resp[i] = words[i];
    unsigned __int128 value = 0;
    for (uint32_t w : words)
        value = value << 32 | w;

    const BitsCase cases[] = {
        {0, 8},
        {8, 7},
        {31, 1},
        {31, 2},
        {30, 4},
        {0, 32},
        {32, 32},
        {64, 32},
        {96, 32},
        {127, 1},
        {122, 4},
        {80, 4},
        {47, 3},
        {40, 24},
        {90, 20},
        {100, 28},
        // The CSD fields that join two words: c_size of both decodings.
        {48, 22},
        {62, 12},
    };
    for (const BitsCase& c : cases) {
        const uint32_t expected =
            static_cast<uint32_t>((value >> c.start) & ((static_cast<unsigned __int128>(1) << c.len) - 1));
        EXPECT_EQ(sdmmc_resp_bits(c.start, c.len), expected) << c.start << "+" << c.len;
    }
}

TEST(RespBitsTest, HighCapacityCSizeExample)
{
    // Version 2.0 CSD with c_size 0x1ffff in bits 69-48, as copied without
    // its CRC byte (bits 7-0 zero).
    unsigned __int128 csd = static_cast<unsigned __int128>(1) << 126;  // CSD_STRUCTURE 1
    csd |= static_cast<unsigned __int128>(0x1ffffu) << 48;
    csd |= static_cast<unsigned __int128>(9u) << 80;  // READ_BL_LEN
    for (int i = 0; i < 4; i++)
        card.resp[i] = static_cast<uint32_t>(csd >> (96 - 32 * i));
    EXPECT_EQ(sdmmc_resp_bits(48, 22), 0x1ffffu);
    EXPECT_EQ(sdmmc_resp_bits(80, 4), 9u);
    EXPECT_EQ(sdmmc_resp_bits(126, 2), 1u);
    EXPECT_EQ((static_cast<uint64_t>(sdmmc_resp_bits(48, 22)) + 1) * 524288u, 0x1000000000ull);
}

}  // namespace
