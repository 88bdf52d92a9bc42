// Helpers of the host-flow tests: files in the test's temporary directory,
// a stand-in program with an image table, and the flashkiln command line
// run in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_run.h"
#include "test_files.h"

namespace hostflow {

using ::flashkiln;
using ::temp_path;

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
void write_text(const std::string& path, const std::string& text);
// v little-endian at b[at].
void le32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// A program of len bytes (a counting pattern) with one image table, its
// compiled-in values as the firmware carries them, at table_offset.
std::vector<uint8_t> fake_program(size_t len, size_t table_offset);
void put_table(std::vector<uint8_t>& program, size_t table_offset);

// Pseudo-random bytes from a seed.
std::vector<uint8_t> noise(size_t len, uint32_t seed);


}  // namespace hostflow
