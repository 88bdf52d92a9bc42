/*
 * Builds the inputs for the host-flow tests: files moved byte for byte, repeatable noise, and a
 * patterned program that holds an image table. fake_program lays down its pattern first and then
 * has put_table overwrite a stretch of it, with every table word stored low byte first through
 * le32. The table offset must leave 0x624 bytes inside the program.
 */
#include "hostflow_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "host/cli.h"

namespace hostflow {

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void le32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

void put_table(std::vector<uint8_t>& p, size_t t)
{
    // Clearing the whole table leaves the begin and end words at zero and also terminates the
    // command line, which is copied below without its NUL.
    std::fill(p.begin() + t, p.begin() + t + 0x624, 0);
    le32(p, t + 0x100, 0x33219fbd);
    const uint32_t sizes[20] = {0x800,    0x40000, 0x40000, 0x40000, 0, 0x1400000, 0, 0, 0,       0x1a00000,
                                0x480000, 0,       0,       0,       0, 0x600000,  0, 0, 0x40000, 0x80000};
    for (int i = 0; i < 20; ++i)
        le32(p, t + 0x104 + 4 * i, sizes[i]);
    for (int i = 0; i < 5; ++i) {
        le32(p, t + 0x184 + 4 * i, 1000);
        le32(p, t + 0x1ac + 4 * i, 24);
    }
    const char* cmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";
    std::memcpy(p.data() + t + 0x224, cmdline, std::strlen(cmdline));
}

std::vector<uint8_t> fake_program(size_t len, size_t table_offset)
{
    std::vector<uint8_t> p(len);
    // Each byte is 7 more than the one before, modulo 256, so the pattern cannot contain the word
    // 0x33219fbd that put_table stores.
    for (size_t i = 0; i < len; ++i)
        p[i] = uint8_t(i * 7 + 1);
    put_table(p, table_offset);
    return p;
}

std::vector<uint8_t> noise(size_t len, uint32_t seed)
{
    std::vector<uint8_t> out(len);
    // The added 1 gives seed 0 a non-zero state; the xorshift steps below would never leave zero.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

}  // namespace hostflow
