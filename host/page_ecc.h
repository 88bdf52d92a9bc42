// The flash controller's Hamming code as the host checks it: one 3-byte code
// per 512-byte sector of a page, stored complemented in the page's spare
// (bytes 6-8 behind a 512-byte page, 16k+8 to 16k+10 for sector k of a
// 2048-byte page). Written for the host's reader from the code's definition,
// apart from the firmware's and the board model's routines, so that a fault
// in either shows against it.
#pragma once

#include <array>
#include <cstdint>

namespace host {

// Code of one 512-byte sector, not complemented: bytes 0 and 1 the line
// parities LP00 to LP15 (LP(2k) over the bytes whose index within their
// 256-byte half has bit k clear, LP(2k+1) over those with it set), byte 2
// the column parities CP5 to CP0 in bits 7 to 2, the parity of the upper
// half in bit 1 and of the lower half in bit 0. An erased sector gives
// 00 00 00.
std::array<uint8_t, 3> sector_ecc(const uint8_t* sector);

// Bits in which a raw page's (main then spare) stored codes disagree with
// its data; 0 for page sizes without a code layout (other than 512 and
// 2048).
uint32_t ecc_mismatch_bits(const uint8_t* raw_page, uint32_t main_size);

// Whether the programmer's read of the page succeeds: the controller flags
// any disagreement, and the programmer then accepts the read only when a
// single stored bit differs (a flipped code bit; a flipped data bit changes
// a dozen).
inline bool ecc_read_ok(const uint8_t* raw_page, uint32_t main_size)
{
    return ecc_mismatch_bits(raw_page, main_size) <= 1;
}

}  // namespace host
