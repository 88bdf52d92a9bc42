// Program files for the native main flow: a program part (zeros here; the
// native firmware is linked in) with the image table at a chosen offset,
// and the images behind it from offset 0x100000 on, each a 256-byte header
// and its payload on a 32-byte boundary, loaded with host_load_program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestImage {
    uint32_t id = 0;
    std::vector<uint8_t> payload;
    uint32_t flag = 0;
    uint32_t mem_addr = 0xc0008000u;
    // Header words to overwrite after the header is made (offset, value).
    std::vector<std::pair<uint32_t, uint32_t>> header_words;
    // Bytes added to or taken from the embedded length the table records.
    int32_t end_adjust = 0;
    // Nonzero: the begin offset the table records instead of the real one.
    uint32_t begin_override = 0;
};

// A payload of n bytes, different for every seed.
std::vector<uint8_t> test_payload(uint32_t n, uint32_t seed);

// The header a packer would write: CRC-32 of the payload, version 1.0,
// a date, img_len, the magic.
std::vector<uint8_t> test_header(const TestImage& image);

struct TestProgram {
    std::vector<uint8_t> bytes;
    uint32_t table_offset = 0x800;
    std::vector<uint32_t> begin = std::vector<uint32_t>(32);
    std::vector<uint32_t> end = std::vector<uint32_t>(32);
};

// Lays the images out behind the program part and writes the table.
TestProgram pack_test_program(const std::vector<TestImage>& images);

// Little-endian word of a byte buffer.
uint32_t le32(const uint8_t* p);
