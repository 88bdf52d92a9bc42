#include "host/run_outputs.h"

#include <algorithm>

#include "sim/board.h"
#include "host/emulator.h"
#include "host/hex.h"
#include "firmware/arch/host/host_binding.h"
#include "host/image_file.h"
#include "host/pack.h"

namespace host {

namespace {

// The opened file's bytes into DRAM at the load address, where it runs.
std::optional<size_t> read_into_dram(sim::Board& board, InputFile& file, std::string& error)
{
    const size_t size = static_cast<size_t>(file.size());
    board.dram.populate(kImageLoadAddress, size);
    if (!file.read_all(board.dram.at(kImageLoadAddress), error))
        return std::nullopt;
    return size;
}

std::string past_result_record(uint64_t size)
{
    return "the file (" + std::to_string(size) + " bytes) reaches past the result record at offset " +
           hex(kImageAreaEnd);
}

// The program file at path, opened and sized. A file that reaches the
// result record is refused by its size: the run's record would otherwise
// be whatever the file brought, read as if the program had left it.
std::optional<InputFile> open_program_file(const std::string& path, size_t max_size, std::string& error)
{
    auto file = open_image_file(path, std::min<size_t>(max_size, kMaxImageSize), error);
    if (file && file->size() > kImageAreaEnd) {
        error = path + ": " + past_result_record(file->size());
        return std::nullopt;
    }
    return file;
}

// The image table's offset, or nothing with a message.
std::optional<size_t> load_packed(sim::Board& board, const uint8_t* packed, size_t size, std::string& error)
{
    const auto tables = find_image_tables(packed, size);
    if (tables.size() != 1) {
        error = tables.empty() ? "not a packed programmer file: it has no image table"
                               : "not a packed programmer file: it has " + std::to_string(tables.size()) +
                                     " places that look like the image table";
        return std::nullopt;
    }
    if (size > kImageAreaEnd) {
        error = past_result_record(size);
        return std::nullopt;
    }
    host_attach_board(&board);
    const bool loaded = host_load_program(packed, size, static_cast<uint32_t>(tables.front()));
    host_attach_board(nullptr);
    if (!loaded) {
        error = "the native firmware refused to load it";
        return std::nullopt;
    }
    return tables.front();
}

}  // namespace

bool load_native_program(sim::Board& board, const std::vector<uint8_t>& packed, std::string& error)
{
    return load_packed(board, packed.data(), packed.size(), error).has_value();
}

std::optional<size_t> read_program_file(sim::Board& board, const std::string& path, size_t max_size,
                                        std::string& error)
{
    auto file = open_program_file(path, max_size, error);
    if (!file)
        return std::nullopt;
    return read_into_dram(board, *file, error);
}

std::optional<NativeProgram> load_native_program_file(sim::Board& board, const std::string& path,
                                                      std::string& error)
{
    auto file = open_program_file(path, kMaxImageSize, error);
    if (!file)
        return std::nullopt;
    const auto size = read_into_dram(board, *file, error);
    if (!size)
        return std::nullopt;
    const auto table = load_packed(board, board.dram.at(kImageLoadAddress), *size, error);
    if (!table) {
        error = path + ": " + error;
        return std::nullopt;
    }
    return NativeProgram{*size, *table};
}

}  // namespace host
