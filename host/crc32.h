// The standard CRC-32 (IEEE 802.3 / zlib: reflected polynomial 0xedb88320,
// initial value and final XOR 0xffffffff), for the host programs. Written
// apart from the firmware's routine on purpose: the packer and the flash
// checks must not trust the code they check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

uint32_t crc32_ieee(const uint8_t* data, size_t len);

}  // namespace host
