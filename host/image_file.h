// Reads a program image file whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The file's bytes, or nothing with a message for the user in error
// (missing, unreadable, a directory, empty).
std::optional<std::vector<uint8_t>> read_image_file(const std::string& path, std::string& error);

}  // namespace host
