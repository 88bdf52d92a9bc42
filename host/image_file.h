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

}  // namespace host
