#include "nand/hamming_ecc.h"

namespace sim {

std::array<uint8_t, 3> sector_hamming_code(const uint8_t* sector)
{
    // Straight from the definition, one data bit at a time: every set bit
    // toggles the line parity of each index bit and the column parities of
    // its bit position.
    uint32_t line = 0;    // bit n = LP(n)
    uint32_t column = 0;  // bit n = CP(n)
    uint32_t halves = 0;  // bit 0 lower half, bit 1 upper half
    for (unsigned i = 0; i < 512; ++i) {
        for (unsigned b = 0; b < 8; ++b) {
            if (((sector[i] >> b) & 1u) == 0)
                continue;
            const unsigned index = i & 0xffu;
            for (unsigned k = 0; k < 8; ++k)
                line ^= 1u << (2 * k + ((index >> k) & 1u));
            column ^= 1u << (0 + ((b >> 0) & 1u));  // CP0: even bits, CP1: odd bits
            column ^= 1u << (2 + ((b >> 1) & 1u));  // CP2: bits 0,1,4,5; CP3: 2,3,6,7
            column ^= 1u << (4 + ((b >> 2) & 1u));  // CP4: bits 0-3; CP5: bits 4-7
            halves ^= 1u << (i >> 8);
        }
    }
    return {static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
            static_cast<uint8_t>((column << 2) | halves)};
}

std::array<uint8_t, 3> sector_stored_ecc(const uint8_t* sector)
{
    auto code = sector_hamming_code(sector);
    for (auto& c : code)
        c = static_cast<uint8_t>(~c);
    return code;
}

}  // namespace sim
