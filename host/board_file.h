// Board files: a simulated board described in JSON, so that a user builds a
// scenario without code. A board file is untrusted input: it is bounded in
// size, nesting and counts, every field is checked, and an unknown field is
// an error (a misspelt name must not silently give the default board).
//
//   {
//     "boot": "nand",                 // or "sdmmc", "spi-prom", "none";
//     "system_config": "0x00000000",  //   or the raw strap word instead
//     "nand": {
//       "chip": "k9f1208",            // record name, "builtin" or an ID "0xecd35195"
//       "chips": 2,                   // fitted chips, 1 .. the part's count
//       "factory_bad": [17, {"block": 40, "page": 1}],
//       "faults": [{"kind": "program_fail", "block": 12, "page": 5, "once": true},
//                  {"kind": "bit_flip", "block": 3, "page": 0, "area": "spare", "offset": 13, "bit": 2},
//                  {"kind": "chip_hang", "chip": 1}],
//       "initial_dump": "start.nand"  // raw dump, relative to the board file
//     },
//     "sd": {"cards": [{"slot": 3, "kind": "sdhc", "capacity": "0x200000000",
//                       "initial_image": "card.img", "faults": [{"kind": "write_error", "sector": 9}]}],
//            "host_reset_hangs": [false, false]},
//     "uart_input": "y\r\n"            // bytes the console receives
//   }
//
// "sd" and "uart_input" are taken where the board models carry them, and
// refused with a message where not.
#pragma once

#include <optional>
#include <string>

#include "sim/board_config.h"

namespace host {

constexpr size_t kMaxBoardFileBytes = 1u << 20;
constexpr size_t kMaxBoardFactoryBad = 65536;
constexpr size_t kMaxBoardFaults = 4096;

// Strap words that give each boot medium.
constexpr uint32_t kStrapsNand = 0x00000000u;
constexpr uint32_t kStrapsSpiProm = 0x00010000u;
constexpr uint32_t kStrapsSdmmc = 0x00040000u;
constexpr uint32_t kStrapsNone = 0x00090400u;  // a boot type that maps to no medium

// The board that text describes; base_dir resolves a relative dump path.
// Nothing, with one line for the user in error, when the text is not a
// valid board description.
std::optional<sim::BoardConfig> parse_board(const std::string& text, const std::string& base_dir, std::string& error);

// The same from a file (at most kMaxBoardFileBytes).
std::optional<sim::BoardConfig> read_board_file(const std::string& path, std::string& error);

}  // namespace host
