#include "host/image_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {

std::optional<std::vector<uint8_t>> read_image_file(const std::string& path, size_t max_size, std::string& error)
{
    const auto too_large = [&](const std::string& size) {
        error = path + ": the image (" + size + " bytes) is too large: at most " + std::to_string(max_size) +
                " bytes fit into DRAM behind the load address";
        return std::nullopt;
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": is a directory, not an image file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > max_size)
        return too_large(std::to_string(size));

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    // Read straight into the result, a chunk at a time (the size reported
    // up front is only a hint: the file may change under us).
    std::vector<uint8_t> bytes;
    constexpr size_t kChunk = 1024 * 1024;
    if (!ec)
        bytes.reserve(static_cast<size_t>(size) + kChunk);
    while (in && bytes.size() <= max_size) {
        const size_t have = bytes.size();
        bytes.resize(have + kChunk);
        in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(kChunk));
        bytes.resize(have + static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        error = path + ": read error";
        return std::nullopt;
    }
    if (bytes.size() > max_size)
        return too_large("over " + std::to_string(max_size));
    if (bytes.empty()) {
        error = path + ": the image file is empty";
        return std::nullopt;
    }
    return bytes;
}

std::optional<size_t> read_image_file_into(const std::string& path, uint8_t* dest, size_t max_size,
                                           std::string& error)
{
    const auto too_large = [&](const std::string& size) {
        error = path + ": the image (" + size + " bytes) is too large: at most " + std::to_string(max_size) +
                " bytes fit into DRAM behind the load address";
        return std::nullopt;
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": is a directory, not an image file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > max_size)
        return too_large(std::to_string(size));

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    // Up to max_size bytes into dest, then one byte more on the side: a
    // file that grew since its size was read, or a pipe, is refused as
    // too large rather than cut short.
    in.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(max_size));
    const size_t got = static_cast<size_t>(in.gcount());
    if (in.bad()) {
        error = path + ": read error";
        return std::nullopt;
    }
    if (got == max_size) {
        char extra;
        if (in.read(&extra, 1).gcount() != 0)
            return too_large("over " + std::to_string(max_size));
    }
    if (got == 0) {
        error = path + ": the image file is empty";
        return std::nullopt;
    }
    return got;
}

}  // namespace host
