// CRC-32 of IEEE 802.3 / zlib computed bit by bit from its definition: the
// reference the tests and the fuzz targets hold the packer's and the
// firmware's table-driven CRC-32 against.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t reference_crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}
