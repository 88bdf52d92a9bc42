// Reads a program image file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The file's bytes, or nothing with a message for the user in error
// (missing, unreadable, a directory, empty, more than max_size bytes). A
// file that is too large is never read whole: a regular file is refused by
// its size, anything else (a pipe, a device) one byte past max_size.
std::optional<std::vector<uint8_t>> read_image_file(const std::string& path, size_t max_size, std::string& error);

// The same, but the bytes go straight to dest, which has room for max_size
// bytes: a program read into the board's DRAM this way is held once, not
// a second time on the heap for the whole run. The number of bytes read,
// or nothing with a message in error (what dest then holds is undefined).
std::optional<size_t> read_image_file_into(const std::string& path, uint8_t* dest, size_t max_size,
                                           std::string& error);

}  // namespace host
