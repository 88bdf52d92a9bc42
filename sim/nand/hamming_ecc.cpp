#include "sim/nand/hamming_ecc.h"

#include <cstring>

namespace sim {

namespace {

// The folding below reads eight bytes as one word and takes byte i of the
// word from bits 8i to 8i + 7.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sector words are read little-endian");

unsigned parity64(uint64_t v) { return static_cast<unsigned>(__builtin_parityll(v)); }

}  // namespace

std::array<uint8_t, 3> sector_hamming_code(const uint8_t* sector)
{
    // Every set data bit toggles the line parity LP(2k + index bit k) for
    // each bit k of its byte's index within its 256-byte half, and the
    // column parities of its bit position. So LP(2k + 1) is the parity of
    // all bytes whose index has bit k set, LP(2k) that of the others, and
    // the column parities depend only on the XOR of all bytes.
    //
    // Taken eight bytes at a time (a little-endian word; byte index = word
    // index within the half x 8 + lane): index bits 3-7 select whole words,
    // bits 0-2 select lanes within the XOR of all words. The words are
    // folded pairwise, five times: before each fold, the XOR of the odd
    // entries is the sum of the words whose index bit k-3 is set.
    uint64_t a[64], b[32];
    std::memcpy(a, sector, sizeof a);
    uint64_t word_bit_sum[5];
    uint64_t* from = a;
    uint64_t* to = b;
    for (unsigned level = 0, n = 64; level < 5; ++level, n /= 2) {
        uint64_t odd = 0;
        for (unsigned i = 0; i < n / 2; ++i) {
            odd ^= from[2 * i + 1];
            to[i] = from[2 * i] ^ from[2 * i + 1];
        }
        word_bit_sum[level] = odd;
        uint64_t* t = from;
        from = to;
        to = t;
    }
    const uint64_t half_sum[2] = {from[0], from[1]};
    const uint64_t all = half_sum[0] ^ half_sum[1];
    const unsigned total = parity64(all);
    static const uint64_t lane_bit_mask[3] = {0xff00ff00ff00ff00ull, 0xffff0000ffff0000ull,
                                              0xffffffff00000000ull};
    uint32_t line = 0;  // bit n = LP(n)
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned odd = parity64(k < 3 ? all & lane_bit_mask[k] : word_bit_sum[k - 3]);
        line |= (odd ^ total) << (2 * k);
        line |= odd << (2 * k + 1);
    }
    uint64_t folded = all ^ (all >> 32);
    folded ^= folded >> 16;
    folded ^= folded >> 8;
    const unsigned c = static_cast<unsigned>(folded & 0xffu);
    // CP0 even bit positions, CP1 odd; CP2 bits 0,1,4,5, CP3 2,3,6,7;
    // CP4 bits 0-3, CP5 bits 4-7.
    const unsigned column = parity64(c & 0x55u) | parity64(c & 0xaau) << 1 | parity64(c & 0x33u) << 2 |
                            parity64(c & 0xccu) << 3 | parity64(c & 0x0fu) << 4 | parity64(c & 0xf0u) << 5;
    const unsigned halves = parity64(half_sum[0]) | parity64(half_sum[1]) << 1;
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
