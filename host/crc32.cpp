/*
 * Computes the checksum four bytes at a time from tables built on first use, then bytewise for the
 * rest.
 */
#include "host/crc32.h"

#include <array>

namespace host {

namespace {

// Slicing by four: the packer runs over tens of megabytes.
using Tables = std::array<std::array<uint32_t, 256>, 4>;

Tables make_tables()
{
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
        t[0][i] = c;
    }
    // t[s][i] carries byte i past s further zero bytes, so t[0] must be complete first.
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t s = 1; s < 4; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    return t;
}

}  // namespace

uint32_t crc32_ieee(const uint8_t* data, size_t len)
{
    static const Tables t = make_tables();
    uint32_t c = 0xffffffffu;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        c ^= uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
        // The lowest byte came first and has three more behind it, hence t[3].
        c = t[3][c & 0xff] ^ t[2][(c >> 8) & 0xff] ^ t[1][(c >> 16) & 0xff] ^ t[0][c >> 24];
    }
    // With len 0 neither loop runs and the result is 0.
    for (; i < len; ++i)
        c = (c >> 8) ^ t[0][(c ^ data[i]) & 0xff];
    return c ^ 0xffffffffu;
}

}  // namespace host
