// The controller's sector code, against a bit-by-bit reading of its
// definition: line parity pairs over the byte index within each 256-byte
// half, column parities over the XOR of all bytes, the two half parities.
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sim/nand/hamming_ecc.h"

namespace nand_sim {
namespace {

using Code = std::array<uint8_t, 3>;

unsigned parity(unsigned v)
{
    unsigned p = 0;
    for (; v; v >>= 1)
        p ^= v & 1u;
    return p;
}

Code reference_code(const uint8_t* d)
{
    unsigned lp[16] = {};
    unsigned half[2] = {};
    unsigned x = 0;
    for (unsigned n = 0; n < 512; ++n) {
        const unsigned p = parity(d[n]);
        const unsigned i = n % 256;
        for (unsigned k = 0; k < 8; ++k)
            lp[2 * k + ((i >> k) & 1u)] ^= p;
        half[n / 256] ^= p;
        x ^= d[n];
    }
    const unsigned cp[6] = {parity(x & 0x55), parity(x & 0xaa), parity(x & 0x33),
                            parity(x & 0xcc), parity(x & 0x0f), parity(x & 0xf0)};
    Code c{};
    for (unsigned k = 0; k < 8; ++k) {
        c[0] |= static_cast<uint8_t>(lp[k] << k);
        c[1] |= static_cast<uint8_t>(lp[8 + k] << k);
    }
    for (unsigned k = 0; k < 6; ++k)
        c[2] |= static_cast<uint8_t>(cp[k] << (k + 2));
    c[2] |= static_cast<uint8_t>(half[1] << 1 | half[0]);
    return c;
}

TEST(SectorCode, MatchesTheDefinitionOnRandomSparseAndSingleBitSectors)
{
    std::mt19937 rng(515);
    // One byte in front, so that the sector also starts at an odd address.
    std::vector<uint8_t> buf(513);
    uint8_t* d = buf.data() + 1;
    for (int round = 0; round < 200; ++round) {
        for (unsigned n = 0; n < 512; ++n)
            d[n] = static_cast<uint8_t>(rng());
        if (round % 2)
            for (unsigned n = 0; n < 512; ++n)
                d[n] = rng() % 32 ? 0xff : d[n];
        ASSERT_EQ(sim::sector_hamming_code(d), reference_code(d)) << "round " << round;
    }
    std::memset(d, 0xff, 512);
    EXPECT_EQ(sim::sector_hamming_code(d), (Code{0, 0, 0}));
    EXPECT_EQ(sim::sector_stored_ecc(d), (Code{0xff, 0xff, 0xff}));
    for (unsigned bit = 0; bit < 512 * 8; ++bit) {
        std::memset(d, 0, 512);
        d[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        ASSERT_EQ(sim::sector_hamming_code(d), reference_code(d)) << "bit " << bit;
        const Code stored = sim::sector_stored_ecc(d);
        const Code code = reference_code(d);
        for (unsigned j = 0; j < 3; ++j)
            ASSERT_EQ(stored[j], static_cast<uint8_t>(~code[j])) << "bit " << bit;
    }
}

}  // namespace
}  // namespace nand_sim
