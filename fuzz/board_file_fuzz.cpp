// Fuzz target: the board-file parser of the host program. The input is the
// board file's text. Whatever it holds, parsing ends with a board
// description or one message, never in a crash, a hang or a large
// allocation; and a description that parses must build a board whose models
// raise no error, since the parser is what stands between a user's file and
// the models. The parser opens the files a board starts from to size them
// (a byte at their end at most is read); the initial dump's path is then
// dropped before the board is built: the dump reader has a target of its own.
//
// Deterministic: a pure function of the input, and a fresh board.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/board.h"
#include "host/board_file.h"
#include "firmware_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<sim::BoardConfig> config = host::parse_board(text, "", error);
    if (!config) {
        if (error.empty())
            fuzz_fail("a refused board file without a message");
        return 0;
    }
    config->nand.initial_dump.clear();
    sim::Board board(*config);
    for (const std::string& e : board.errors())
        std::fprintf(stderr, "board error: %s\n", e.c_str());
    if (!board.errors().empty())
        fuzz_fail("a board file that parsed gives a board with errors");
    return 0;
}
