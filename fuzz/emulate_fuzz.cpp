// Fuzz target: the emulated run of an arbitrary program image, as
// `flashkiln emulate` runs whatever file it is handed. The input is the
// image, loaded at 0xc0100000 and started at its first word; the run is
// bounded by a small instruction budget (20 000) and a short board time
// limit. The emulator, the device models its register accesses reach and
// the walk of the page tables the program built must take anything the
// program does and end with a stop reason. Board errors are the program's
// misuse here, not findings.
//
// A run depends on its image alone: a second run of the same image on a
// fresh board and emulator must stop the same way (kind, place, address,
// text) with the same registers, instructions, console, board errors and
// virtual time.
//
// Deterministic: a fresh board and emulator per run; the emulator holds
// no state outside them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "host/emulator.h"
#include "firmware_run.h"
#include "host/page_table_walk.h"

namespace {

struct RunOutcome {
    host::EmulationResult result;
    std::string console;
    std::vector<std::string> errors;
    sim::Picoseconds time = 0;
};

RunOutcome run_image(const std::vector<uint8_t>& image)
{
    sim::Board board;
    board.time_limit = 100 * sim::kMillisecond;
    host::Emulator emu(board, host::EmulatorOptions{20'000});
    RunOutcome out;
    out.result = emu.run(image);
    if (out.result.stop.kind == host::StopKind::not_started)
        fuzz_fail("an image within the size limit did not start");
    const auto control = emu.read_cp15(1, 0, 0, 0);
    const auto ttbr0 = emu.ttbr0();
    if (control && ttbr0 && (*control & 1u) != 0)
        host::walk_page_tables(*ttbr0, [&emu](uint32_t a) { return emu.read_word(a); });
    out.console = board.uart.output();
    out.errors = board.errors();
    out.time = board.clock.now();
    return out;
}

bool same(const RunOutcome& a, const RunOutcome& b)
{
    const host::StopReason &x = a.result.stop, &y = b.result.stop;
    return x.kind == y.kind && x.pc == y.pc && x.address == y.address && x.detail == y.detail &&
           a.result.registers.r == b.result.registers.r && a.result.registers.cpsr == b.result.registers.cpsr &&
           a.result.instructions == b.result.instructions && a.console == b.console && a.errors == b.errors &&
           a.time == b.time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<uint8_t> image(data, data + size);
    const RunOutcome first = run_image(image);
    const RunOutcome second = run_image(image);
    if (!same(first, second))
        fuzz_fail("two runs of one image on fresh boards differ");
    return 0;
}
