// libFuzzer target: any bytes as a board file end in a board or in one
// message, never in a crash, a hang or a large allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto config = host::parse_board(std::string(reinterpret_cast<const char*>(data), size), "", error);
    if (!config && error.empty())
        __builtin_trap();
    return 0;
}
