// Where the controller and the chips keep things in a page's spare area:
// the factory bad-block marker and the hardware ECC code of each 512-byte
// sector of the main area.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t kEccSectorSize = 512;
constexpr uint32_t kEccCodeSize = 3;

// Marker byte of a page: byte 5 behind 512-byte pages, byte 0 otherwise.
constexpr uint32_t marker_offset(uint32_t main_size) { return main_size == 512 ? 5 : 0; }

// First of the three code bytes of sector k: bytes 6-8 behind a 512-byte
// page, 16k+8 to 16k+10 behind a 2048-byte page.
constexpr uint32_t ecc_offset(uint32_t main_size, uint32_t sector)
{
    return main_size == 512 ? 6 : 16 * sector + 8;
}

}  // namespace sim
