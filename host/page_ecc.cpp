#include "host/page_ecc.h"

namespace host {

namespace {

constexpr uint32_t kSector = 512;

unsigned parity(uint32_t v)
{
    return static_cast<unsigned>(__builtin_parity(v));
}

unsigned ones(uint32_t v)
{
    return static_cast<unsigned>(__builtin_popcount(v));
}

}  // namespace

std::array<uint8_t, 3> sector_ecc(const uint8_t* sector)
{
    // A byte of odd parity toggles, for every bit k of its index within its
    // half, LP(2k + 1) when the bit is set and LP(2k) when it is clear. So
    // the odd line parities are the XOR of those indices, and each even one
    // is the parity of all bytes minus its odd partner.
    uint32_t odd_indices = 0;
    unsigned half_parity[2] = {0, 0};
    uint32_t columns = 0;  // XOR of every byte
    for (uint32_t i = 0; i < kSector; ++i) {
        columns ^= sector[i];
        if (parity(sector[i])) {
            odd_indices ^= i & 0xffu;
            half_parity[i >> 8] ^= 1u;
        }
    }
    const unsigned all = half_parity[0] ^ half_parity[1];
    uint32_t line = 0;  // bit n = LP(n)
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned set = (odd_indices >> k) & 1u;
        line |= uint32_t(all ^ set) << (2 * k) | uint32_t(set) << (2 * k + 1);
    }
    static constexpr uint32_t kColumnMasks[6] = {0x55, 0xaa, 0x33, 0xcc, 0x0f, 0xf0};  // CP0 .. CP5
    uint32_t cp = 0;
    for (unsigned c = 0; c < 6; ++c)
        cp |= parity(columns & kColumnMasks[c]) << c;
    return {static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
            static_cast<uint8_t>(cp << 2 | half_parity[1] << 1 | half_parity[0])};
}

uint32_t ecc_mismatch_bits(const uint8_t* raw_page, uint32_t main_size)
{
    if (main_size != 512 && main_size != 2048)
        return 0;
    const uint8_t* spare = raw_page + main_size;
    uint32_t bits = 0;
    for (uint32_t s = 0; s < main_size / kSector; ++s) {
        const std::array<uint8_t, 3> code = sector_ecc(raw_page + s * kSector);
        const uint8_t* stored = spare + (main_size == 512 ? 6 : 16 * s + 8);
        for (int i = 0; i < 3; ++i)
            bits += ones(uint8_t(~code[i]) ^ stored[i]);
    }
    return bits;
}

}  // namespace host
