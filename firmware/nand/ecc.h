// Software Hamming codes and the read-side check of the controller's ECC.
//
// The controller stores, per 512-byte sector, the complement of the 512-byte
// code computed here; the driver never corrects data, it only asks
// ecc_parity_err_chk whether a flagged read differs in the stored code alone.
#pragma once

#include <stdint.h>

// 1 to accept a page read that the controller flagged: over all count pages
// (from page `page` of `block`, main_size bytes each in buf) exactly one bit
// of the stored codes disagrees with the data. 0 otherwise.
int ecc_parity_err_chk(uint32_t block, uint32_t page, uint32_t count, const uint8_t* buf);

// Code of 256 bytes into code[0..2] (line parities, column parities, all
// bits complemented). Returns 0.
int hamming_calculate_ecc(const uint8_t* data, uint8_t* code);

// Code of 512 bytes into code[0..2], not complemented: line parities over the
// 512 bytes, column parities, and the parity of each half. Returns 0.
int hamming_calculate_ecc_512(const uint8_t* data, uint8_t* code);

// Number of 1 bits in buf[0..n-1].
int bit_count(const uint8_t* buf, uint32_t n);

// Code of 3 bytes into code[0..1], all bits complemented.
void hamming_calculate_ecc_3(const uint8_t* data, uint8_t* code);

// Compares two codes of the same 3 bytes and repairs a single data bit in
// place: 0 no difference, 1 one data bit corrected, 2 the difference lies in
// a code, -1 not correctable (data untouched).
int hamming_correct_data_3(uint8_t* data, const uint8_t* code_a, const uint8_t* code_b);
