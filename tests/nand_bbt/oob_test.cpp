// The free-range helpers: which spare bytes carry user data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/programmer/bad_block.h"

namespace {

// Pins down which spare bytes two helpers treat as user data, for 2048-byte and 512-byte pages.
// The comparison helper yields the number of free ranges that differ, not the number of bytes, and
// the fill helper packs source bytes into those ranges and sets the other bytes below its length
// to 0xff. Both answer -1 for a page size without a range layout. Each test builds uniform spare
// images here, changes chosen bytes and checks the result.
std::vector<uint8_t> spare_image(size_t n, uint8_t fill)
{
    return std::vector<uint8_t>(n, fill);
}

TEST(MemcmpOob, IgnoresMarkerAndEccBytesOn2048ByteSpare)
{
    auto a = spare_image(64, 0xff);
    auto b = a;
    b[0] = 0x00;                      // bad-block marker
    b[8] = b[9] = b[10] = 0x12;       // ECC of sector 0
    b[16] = b[32] = b[48] = 0x00;     // unused
    b[11] = b[12] = 0x00;             // unused
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 2048), 0);
}

TEST(MemcmpOob, CountsDifferingRanges)
{
    auto a = spare_image(64, 0xff);
    auto b = a;
    b[13] = 0x01;  // second range
    b[61] = 0x02;  // last range
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 2048), 2);
    b[14] = 0x03;  // same range as byte 13: still one range
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 2048), 2);
    b[1] = 0x00;
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 2048), 3);
}

TEST(MemcmpOob, On512ByteSpareOnlyTheTwoFreeRangesCount)
{
    auto a = spare_image(16, 0xff);
    auto b = a;
    b[5] = 0x00;                     // marker
    b[6] = b[7] = b[8] = 0x00;       // ECC
    b[9] = b[10] = 0x00;             // unused
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 512), 0);
    // Bytes 4 and 15 are the last bytes of the ranges 0-4 and 11-15, so a range cut one byte short
    // would lower the count.
    b[4] = 0x00;
    b[15] = 0x00;
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 512), 2);
}

TEST(FreeRanges, OtherPageSizesAreRefused)
{
    auto a = spare_image(128, 0xff);
    auto b = spare_image(128, 0x00);
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 4096), -1);
    EXPECT_EQ(memcmp_oob(a.data(), b.data(), 0), -1);

    std::vector<uint8_t> src(40, 0x55);
    // Starting from 0x00 exposes a refusal that comes too late: even the 0xff background fill
    // would show up as a change.
    auto spare = spare_image(128, 0x00);
    EXPECT_EQ(nand_fill_oob(src.data(), spare.data(), 4096, 128), -1);
    EXPECT_EQ(spare, spare_image(128, 0x00));  // nothing written
}

TEST(NandFillOob, LaysSourceBytesIntoThe2048ByteRangesInOrder)
{
    std::vector<uint8_t> src(40);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(0x80 + i);
    auto spare = spare_image(64, 0x00);
    ASSERT_EQ(nand_fill_oob(src.data(), spare.data(), 2048, 64), 0);

    std::vector<uint8_t> expected(64, 0xff);
    size_t s = 0;
    // The walk ends at the zero-length entry and takes one source byte per free byte, so src must
    // grow with the range table; the count of 40 below ties the two together.
    for (const oobfree_range* r = oobfree_2048; r->length != 0; r++)
        for (uint32_t i = 0; i < r->length; i++)
            expected[r->offset + i] = src[s++];
    EXPECT_EQ(s, 40u);
    EXPECT_EQ(spare, expected);
    // Spot checks of the layout itself.
    EXPECT_EQ(spare[1], 0x80);   // source 0
    EXPECT_EQ(spare[7], 0x86);   // source 6
    EXPECT_EQ(spare[13], 0x87);  // source 7
    EXPECT_EQ(spare[15], 0x89);  // source 9
    EXPECT_EQ(spare[17], 0x8a);  // source 10
    EXPECT_EQ(spare[61], 0x80 + 37);
    EXPECT_EQ(spare[63], 0x80 + 39);
    EXPECT_EQ(spare[0], 0xff);
    EXPECT_EQ(spare[8], 0xff);
}

TEST(NandFillOob, LaysTenBytesInto512ByteSpare)
{
    const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto spare = spare_image(16, 0x00);
    ASSERT_EQ(nand_fill_oob(src, spare.data(), 512, 16), 0);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 6, 7, 8, 9, 10};
    EXPECT_EQ(spare, expected);
}

// A length shorter than the spare area must not be overrun by the ranges
// that lie beyond it.
TEST(NandFillOob, NeverWritesAtOrBeyondLen)
{
    std::vector<uint8_t> src(40, 0x11);
    auto spare = spare_image(64, 0x00);
    // A length of 20 cuts the range starting at 17 down to bytes 17-19, so 7 + 3 + 3 = 13 source
    // bytes are used.
    ASSERT_EQ(nand_fill_oob(src.data(), spare.data(), 2048, 20), 0);
    for (size_t i = 0; i < 20; i++) {
        const bool free_byte = (i >= 1 && i <= 7) || (i >= 13 && i <= 15) || (i >= 17);
        EXPECT_EQ(spare[i], free_byte ? 0x11 : 0xff) << "byte " << i;
    }
    // These bytes keep their initial 0x00, which shows that the 0xff background fill also stops at
    // the length.
    for (size_t i = 20; i < 64; i++)
        EXPECT_EQ(spare[i], 0x00) << "byte " << i;
}

}  // namespace
