// The Hamming code the flash controller keeps per 512-byte sector.
#ifndef FLASHKILN_SIM_NAND_HAMMING_ECC_H
#define FLASHKILN_SIM_NAND_HAMMING_ECC_H

#include <array>
#include <cstdint>

namespace sim {

// Code of one 512-byte sector: byte 0 and 1 the line parities LP00..LP15
// (pair 2k/2k+1 = bytes whose index bit k, within their 256-byte half, is
// 0/1), byte 2 bits 7..2 the column parities CP5..CP0, bit 1 the parity of
// bytes 256..511, bit 0 that of bytes 0..255. An erased sector gives 00 00 00.
std::array<uint8_t, 3> sector_hamming_code(const uint8_t* sector);

// What the controller writes into the spare for a sector: the complement of
// sector_hamming_code (an erased sector and its erased spare agree).
std::array<uint8_t, 3> sector_stored_ecc(const uint8_t* sector);

}  // namespace sim

#endif
