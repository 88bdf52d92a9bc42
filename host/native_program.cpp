#include "host/run_outputs.h"

#include <filesystem>

#include "sim/board.h"
#include "host/hex.h"
#include "firmware/arch/host/host_binding.h"
#include "host/image_file.h"
#include "host/pack.h"

namespace host {

namespace {

// Where the target's host tool loads a program, and where its bytes lie
// for the native firmware too.
constexpr uint32_t kLoadAddress = 0xc0100000u;

bool load_packed(sim::Board& board, const uint8_t* packed, size_t size, std::string& error)
{
    const auto tables = find_image_tables(packed, size);
    if (tables.size() != 1) {
        error = tables.empty() ? "not a packed programmer file: it has no image table"
                               : "not a packed programmer file: it has " + std::to_string(tables.size()) +
                                     " places that look like the image table";
        return false;
    }
    if (size > kImageAreaEnd) {
        error = "the file (" + std::to_string(size) + " bytes) reaches past the result record at offset " +
                hex(kImageAreaEnd);
        return false;
    }
    host_attach_board(&board);
    const bool loaded = host_load_program(packed, size, static_cast<uint32_t>(tables.front()));
    host_attach_board(nullptr);
    if (!loaded)
        error = "the native firmware refused to load it";
    return loaded;
}

}  // namespace

bool load_native_program(sim::Board& board, const std::vector<uint8_t>& packed, std::string& error)
{
    return load_packed(board, packed.data(), packed.size(), error);
}

std::optional<size_t> read_program_file(sim::Board& board, const std::string& path, size_t max_size,
                                        std::string& error)
{
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(path, ec);
    if (!ec && file_size <= max_size)
        board.dram.populate(kLoadAddress, static_cast<size_t>(file_size));
    return read_image_file_into(path, board.dram.at(kLoadAddress), max_size, error);
}

std::optional<size_t> load_native_program_file(sim::Board& board, const std::string& path, std::string& error)
{
    // No more than a packed file may hold, so that nothing past the result
    // record is ever written.
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(path, ec);
    if (!ec && file_size > kImageAreaEnd) {
        error = path + ": the file (" + std::to_string(file_size) +
                " bytes) reaches past the result record at offset " + hex(kImageAreaEnd);
        return std::nullopt;
    }
    const auto size = read_program_file(board, path, kImageAreaEnd, error);
    if (!size)
        return std::nullopt;
    if (!load_packed(board, board.dram.at(kLoadAddress), *size, error)) {
        error = path + ": " + error;
        return std::nullopt;
    }
    return size;
}

}  // namespace host
