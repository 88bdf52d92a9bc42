// Fuzz target: the emulated run of an arbitrary program image, as
// `flashkiln emulate` runs whatever file it is handed. The input is the
// image, loaded at 0xc0100000 and started at its first word; the run is
// bounded by a small instruction budget (20 000) and a short board time
// limit. The emulator, the device models its register accesses reach and
// the walk of the page tables the program built must take anything the
// program does and end with a stop reason. Board errors are the program's
// misuse here, not findings.
//
// Deterministic: a fresh board and emulator per input; the emulator holds
// no state outside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/board.h"
#include "host/emulator.h"
#include "firmware_run.h"
#include "host/page_table_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    sim::Board board;
    board.time_limit = 100 * sim::kMillisecond;
    host::Emulator emu(board, host::EmulatorOptions{20'000});
    const host::EmulationResult result = emu.run(std::vector<uint8_t>(data, data + size));
    if (result.stop.kind == host::StopKind::not_started)
        fuzz_fail("an image within the size limit did not start");
    const auto control = emu.read_cp15(1, 0, 0, 0);
    const auto ttbr0 = emu.ttbr0();
    if (control && ttbr0 && (*control & 1u) != 0)
        host::walk_page_tables(*ttbr0, [&emu](uint32_t a) { return emu.read_word(a); });
    return 0;
}
