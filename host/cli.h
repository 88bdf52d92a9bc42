// The `flashkiln` command line: subcommands `run` (the firmware linked
// into this program, natively on a simulated board) and `emulate` (a
// target image under the emulator, against the same board models).
//
// Exit status: 0 when the program ended on its breakpoint with no board
// error, 1 when the run failed (fault, exception, runaway, a limit, board
// errors, a console that could not be written), 2 for an unusable command
// line, input or output (image, JSON file).
#pragma once

#include <ostream>

namespace host {

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitBadInput = 2;

// out receives the console as the program writes it; err the status lines.
int flashkiln_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace host
