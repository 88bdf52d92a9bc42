// The runners' files besides the live console: the board they run on, the
// NAND dump, the console log, and the summary's result record and flash
// records.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}
namespace sim {
class Board;
}

namespace host {

struct LoadedImages;

struct RunOutputs {
    std::string board_path;    // board file (JSON); empty: the default board
    std::string dump_path;     // raw NAND dump after the run
    std::string console_path;  // console bytes after the run
};

void add_run_output_options(CLI::App& sub, RunOutputs& outputs);

// Writes the dump and the console log that outputs asks for and fills
// summary with the decoded result record and the records read back from
// the flash (from the dump file when one is written, so that the summary
// describes the file the user gets). loaded: the images of the program's
// image table, when it has one; finished: the run ended on the program's
// breakpoint (in a run stopped early an image the record holds no word for
// was not reached, see outcome()). False with a message on err when a file
// cannot be written.
bool write_run_outputs(const RunOutputs& outputs, const sim::Board& board, const std::string& console,
                       const std::optional<LoadedImages>& loaded, bool finished, nlohmann::json& summary,
                       std::ostream& err);

// Loads a packed file for the native firmware: its bytes into DRAM at the
// load address and its image table into the firmware. False with a message
// when the file carries no single image table.
bool load_native_program(sim::Board& board, const std::vector<uint8_t>& packed, std::string& error);
// Reads the program file at path straight into the board's DRAM at the load
// address 0xc0100000, at most max_size bytes and never up to the result
// record at 0xc1a00000, which a file must not bring: its size, or nothing
// with a message for the user (open_image_file).
std::optional<size_t> read_program_file(sim::Board& board, const std::string& path, size_t max_size,
                                        std::string& error);
// The same for the packed file at path, read straight into DRAM at the load
// address (so that the run holds its bytes once): its size and the offset of
// its image table, or nothing with a message for the user.
struct NativeProgram {
    size_t size = 0;
    size_t image_table = 0;
};
std::optional<NativeProgram> load_native_program_file(sim::Board& board, const std::string& path,
                                                      std::string& error);

}  // namespace host
