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
// virtual time. A stop names what happened: a data abort the address the
// access was for (one the emulator maps: an access anywhere else is a
// memory fault before the MMU has a say), a wait for an event a WFE at its
// place, in the instruction set the core was in.
//
// Deterministic: a fresh board and emulator per run; the emulator holds
// no state outside them.
#include <cstddef>
#include <cstdint>
#include <optional>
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
    std::optional<uint32_t> stop_instruction;  // the word at the stop's place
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
    out.stop_instruction = emu.read_word(out.result.stop.pc);  // a Thumb one in the low half
    out.console = board.uart.output();
    out.errors = board.errors();
    out.time = board.clock.now();
    return out;
}

bool within(uint32_t address, uint32_t base, uint32_t size)
{
    return address >= base && address - base < size;
}

void check_stop_names_what_happened(const RunOutcome& out)
{
    const host::StopReason& stop = out.result.stop;
    const uint32_t a = stop.address;
    const bool mapped = within(a, host::kDeviceBase, host::kDeviceSize) ||
                        within(a, sim::Dram::kBusBase, sim::Dram::kSize) ||
                        within(a, host::kUncachedPage, host::kUncachedPageSize);
    if (stop.kind == host::StopKind::exception && stop.detail.rfind("data abort", 0) == 0 && !mapped)
        fuzz_fail("a data abort names an address the emulator does not map");
    // The WFE: cond 0011 0010 0000 1111 xxxx 0000 0010 in ARM state,
    // 1011 1111 0010 0000 in Thumb state.
    const uint32_t insn = out.stop_instruction.value_or(0);
    const bool wfe = (out.result.registers.cpsr & 0x20u) != 0
                         ? (insn & 0xffffu) == 0xbf20u
                         : (insn >> 28) != 0xfu && (insn & 0x0ffff0ffu) == 0x0320f002u;
    if (stop.kind == host::StopKind::wait_for_event && (!out.stop_instruction || !wfe))
        fuzz_fail("a wait for an event stops where memory holds no WFE");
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
    check_stop_names_what_happened(first);
    const RunOutcome second = run_image(image);
    if (!same(first, second))
        fuzz_fail("two runs of one image on fresh boards differ");
    return 0;
}
