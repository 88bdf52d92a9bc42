// Software Hamming codes: the fixed examples, the effect of one flipped data
// bit, and agreement with the simulator's own generator of the controller's
// stored code.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/nand/ecc.h"
#include "sim/nand/hamming_ecc.h"

namespace {

using Code = std::array<uint8_t, 3>;

Code ecc256(const uint8_t* d)
{
    Code c{};
    EXPECT_EQ(hamming_calculate_ecc(d, c.data()), 0);
    return c;
}

Code ecc512(const uint8_t* d)
{
    Code c{};
    EXPECT_EQ(hamming_calculate_ecc_512(d, c.data()), 0);
    return c;
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, std::size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Hamming256, KnownCodes)
{
    std::vector<uint8_t> d(256, 0);
    d[0x25] = 0x04;
    EXPECT_EQ(ecc256(d.data()), (Code{0x99, 0xa6, 0x9b}));

    EXPECT_EQ(ecc256(std::vector<uint8_t>(256, 0x00).data()), (Code{0xff, 0xff, 0xff}));
    EXPECT_EQ(ecc256(std::vector<uint8_t>(256, 0xff).data()), (Code{0xff, 0xff, 0xff}));
}

TEST(Hamming512, ErasedSectorGivesZeroAndMatchesTheStoredComplement)
{
    const std::vector<uint8_t> erased(512, 0xff);
    EXPECT_EQ(ecc512(erased.data()), (Code{0, 0, 0}));
    EXPECT_EQ(sim::sector_stored_ecc(erased.data()), (Code{0xff, 0xff, 0xff}));
}

TEST(Hamming512, AgreesWithTheControllerModelOnRandomAndSparseData)
{
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        auto d = random_bytes(rng, 512);
        if (round % 3 == 1) {
            // Sparse sectors exercise single line/column pairs.
            for (auto& b : d)
                b = (rng() % 64) == 0 ? b : 0xff;
        }
        SCOPED_TRACE(round);
        EXPECT_EQ(ecc512(d.data()), sim::sector_hamming_code(d.data()));
        const Code stored = sim::sector_stored_ecc(d.data());
        const Code mine = ecc512(d.data());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(uint8_t(~mine[i]), stored[i]);
    }
}

// One flipped data bit changes exactly one bit of each of the eight line
// parity pairs, one of the two half parities and one of each of the three
// column parity pairs: 12 bits, in every position of the sector.
TEST(Hamming512, OneDataBitErrorChangesTwelveCodeBits)
{
    std::mt19937 rng(7);
    auto d = random_bytes(rng, 512);
    const Code base = ecc512(d.data());
    for (unsigned bit = 0; bit < 512 * 8; ++bit) {
        d[bit / 8] ^= uint8_t(1u << (bit % 8));
        const Code c = ecc512(d.data());
        d[bit / 8] ^= uint8_t(1u << (bit % 8));
        const uint8_t diff[3] = {uint8_t(c[0] ^ base[0]), uint8_t(c[1] ^ base[1]), uint8_t(c[2] ^ base[2])};
        ASSERT_EQ(bit_count(diff, 3), 12) << "bit " << bit;
        // The half parity tells which 256-byte half holds the bit.
        ASSERT_EQ(diff[2] & 3u, bit < 256 * 8 ? 1u : 2u) << "bit " << bit;
    }
}

TEST(BitCount, CountsOnesOverTheWholeBuffer)
{
    const uint8_t b[] = {0xff, 0x01, 0x80, 0x00, 0x55};
    EXPECT_EQ(bit_count(b, 5), 14);
    EXPECT_EQ(bit_count(b, 0), 0);
    EXPECT_EQ(bit_count(b + 3, 1), 0);
}

TEST(Hamming3, KnownCode)
{
    const uint8_t d[3] = {0x12, 0x34, 0x56};
    uint8_t c[2] = {0, 0};
    hamming_calculate_ecc_3(d, c);
    EXPECT_EQ(c[0], 0x59);
    EXPECT_EQ(c[1], 0xfd);
}

}  // namespace
