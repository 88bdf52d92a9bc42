#include "host/run_outputs.h"

#include "sim/board.h"
#include "host/hex.h"
#include "firmware/arch/host/host_binding.h"
#include "host/pack.h"

namespace host {

bool load_native_program(sim::Board& board, const std::vector<uint8_t>& packed, std::string& error)
{
    const auto tables = find_image_tables(packed.data(), packed.size());
    if (tables.size() != 1) {
        error = tables.empty() ? "not a packed programmer file: it has no image table"
                               : "not a packed programmer file: it has " + std::to_string(tables.size()) +
                                     " places that look like the image table";
        return false;
    }
    if (packed.size() > kImageAreaEnd) {
        error = "the file (" + std::to_string(packed.size()) + " bytes) reaches past the result record at offset " +
                hex(kImageAreaEnd);
        return false;
    }
    host_attach_board(&board);
    const bool loaded = host_load_program(packed.data(), packed.size(), static_cast<uint32_t>(tables.front()));
    host_attach_board(nullptr);
    if (!loaded)
        error = "the native firmware refused to load it";
    return loaded;
}

}  // namespace host
