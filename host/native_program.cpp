#include "run_outputs.h"

#include "pack.h"

namespace host {

// Until the programmer's main is linked in, `run` runs the demo, which
// reads no image table.
bool load_native_program(const std::vector<uint8_t>& packed, std::string& error)
{
    const auto tables = find_image_tables(packed.data(), packed.size());
    if (tables.size() != 1) {
        error = "not a packed programmer file (it needs exactly one image table)";
        return false;
    }
    error = "this build runs the demo program natively, which reads no packed file";
    return false;
}

}  // namespace host
