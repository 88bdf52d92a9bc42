// Runs the target image of the firmware under Unicorn (ARM1176), against
// the same board models that the native build talks to.
//
// Guest memory is what the program's memory map allows and nothing more:
// the board's DRAM (the very same host mapping, so native and emulated
// runs share one DRAM object), the uncached page at 0xfffe0000 and the
// device range 0x60000000-0x7fffffff, whose accesses go to the board's bus
// (an access that no model claims becomes a board error, exactly as in a
// native run). Every other address is left unmapped so that a stray access
// stops the run as a fault.
//
// Once the program turns the MMU on, this Unicorn translates its accesses
// through the page tables it built (an address they leave unmapped aborts),
// but it checks an access against its own map by the virtual address: only
// identity mappings, which is all the programmer makes besides the high
// vector page, reach memory. The high vector page is therefore not mapped
// either; the run stops on any exception before the core would take it.
// The tables are also walked after the run (page_table_walk.h), for the
// memory map of the summary.
//
// An image is untrusted input, so a run is bounded on every side: only the
// bytes loaded from the image are executable (a fetch anywhere else stops
// the run), every exception stops it, and so do the instruction budget, a
// wall-clock limit and the board's error limit. An instruction-cache
// invalidate that the program executes drops the emulator's translations
// of that range, so code that a DMA wrote over runs as the new bytes.
//
// The hints of the ARMv6K core run as they do on it, in ARM and Thumb
// state: YIELD does nothing, SEV sets the event register and WFE clears it
// and goes on if it was set. A WFE without an event, like a WFI, would
// sleep for ever, since nothing in a run signals an event or raises an
// interrupt: both stop the run.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct uc_struct;

namespace sim {
class Board;
}

namespace host {

class CacheCheck;

constexpr uint32_t kImageLoadAddress = 0xc0100000u;
// The DRAM behind the load address, up to its end at 0xd0000000.
constexpr uint32_t kMaxImageSize = 0xd0000000u - kImageLoadAddress;
constexpr uint32_t kDeviceBase = 0x60000000u;
constexpr uint32_t kDeviceSize = 0x20000000u;
constexpr uint32_t kUncachedPage = 0xfffe0000u;
constexpr uint32_t kUncachedPageSize = 0x1000u;

// Why a run ended.
enum class StopKind {
    breakpoint,             // a bkpt instruction: the program's normal end
    exception,              // any other exception (SVC, abort, interrupt)
    undefined_instruction,  // an instruction the core does not execute
    wait_for_interrupt,     // WFI: the core sleeps until an interrupt, which a run never raises
    wait_for_event,         // WFE with no event pending: nothing in a run signals one
    memory_fault,           // an access to an address that is not mapped
    budget_exhausted,       // the instruction budget ran out (a runaway program)
    time_limit,             // the board's virtual time limit passed (a stuck poll)
    wall_clock_limit,       // the run took longer than its wall-clock limit
    error_limit,            // the board recorded too many errors to go on
    not_started,            // the image could not be loaded
};

const char* stop_kind_name(StopKind kind);

struct StopReason {
    StopKind kind = StopKind::not_started;
    uint32_t pc = 0;       // the instruction that stopped the run
    uint32_t address = 0;  // the faulting address (memory faults, aborts; 0 if unknown)
    std::string detail;    // one line for the user
};

struct CpuRegisters {
    std::array<uint32_t, 16> r{};  // r13 = sp, r14 = lr, r15 = pc
    uint32_t cpsr = 0;
    uint32_t sp() const { return r[13]; }
    uint32_t pc() const { return r[15]; }
};

struct EmulationResult {
    StopReason stop;
    CpuRegisters registers;  // as the core stood when the run stopped
    // Instructions the core executed (counted a translated block at a time;
    // a block that a stop cuts short counts up to the stop).
    uint64_t instructions = 0;
};

struct EmulatorOptions {
    // Instructions after which a run counts as runaway. Deterministic,
    // unlike a wall-clock limit: the same image always stops at the same
    // place. The default covers a whole programming run with a wide margin.
    uint64_t instruction_budget = 10'000'000'000ull;
    // Real time after which the run stops whatever it does; zero for none.
    std::chrono::milliseconds wall_clock_limit{0};
    // Checks that the program keeps its DMA buffers coherent with a data
    // cache (cache_check.h); slower, since every DRAM access is seen.
    bool check_cache = false;
    // The instructions the core executes advance the board's clock at the
    // core clock (one a cycle), as on a real board, where a loop that polls
    // a timer takes as many iterations as its instructions allow. Without
    // it the clock moves for the devices only, exactly as in a native run.
    bool cpu_time = true;
};

class Emulator {
public:
    // Throws std::runtime_error when Unicorn cannot be set up.
    explicit Emulator(sim::Board& board, EmulatorOptions options = EmulatorOptions{});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Loads the image at 0xc0100000 (the rest of DRAM keeps whatever it
    // holds) and starts it at its first word in Supervisor mode with IRQ
    // and FIQ masked, as a debugger leaves the core. Returns when the core
    // stops: on the breakpoint, on a fault or at the end of the budget.
    EmulationResult run(const std::vector<uint8_t>& image);
    // The same for an image whose image_size bytes already lie in the
    // board's DRAM at the load address (read there straight from its file).
    EmulationResult run_loaded(size_t image_size);

    // Calls fn whenever the core is about to execute the instruction at
    // address (for looking at the state at a known point, e.g. main's entry).
    void on_execute(uint32_t address, std::function<void(Emulator&)> fn);

    CpuRegisters registers() const;
    // A CP15 register, as an MRC p15, opc1, rd, crn, crm, opc2 would read it.
    std::optional<uint32_t> read_cp15(unsigned crn, unsigned crm, unsigned opc1, unsigned opc2) const;
    std::optional<uint32_t> ttbr0() const { return read_cp15(2, 0, 0, 0); }
    // Guest memory, DRAM or the uncached page only (device registers are
    // never read behind the program's back). False if any byte lies outside.
    bool read_memory(uint32_t address, void* out, size_t len) const;
    std::optional<uint32_t> read_word(uint32_t address) const;

private:
    // Unicorn's callbacks (emulator.cpp).
    struct Hooks;
    friend struct Hooks;

    void set_stop(StopKind kind, uint32_t address, std::string detail);
    // Adds the instructions counted since the last call to the board's clock.
    void advance_cpu_time();
    void map_dram(uint32_t image_size);
    void drop_program_translations();
    void hook_cp15_operations(const uint8_t* image, size_t size);
    // Hooks the SEVs of a block about to run for the first time; true if
    // it hooked one not hooked before (the block must be translated again).
    bool hook_send_events(uint32_t address, uint32_t size, bool thumb);
    // Where the run goes on after Unicorn stopped with err and no stop of
    // the run's own (a hint the core executed, a block to run again);
    // nothing if the run ends.
    std::optional<uint32_t> resume_address(int err);
    // Why the run ended when no hook said so.
    void set_engine_stop(int err);
    // The address that the instruction of a data abort reached for.
    std::optional<uint32_t> data_abort_address();
    // Drops the translations of [begin, end) within the loaded program.
    void drop_translations(uint32_t begin, uint32_t end);

    sim::Board& board_;
    EmulatorOptions options_;
    uc_struct* uc_ = nullptr;
    std::optional<StopReason> stop_;
    CpuRegisters stop_registers_;
    std::map<uint32_t, std::vector<std::function<void(Emulator&)>>> execute_hooks_;
    // The guest ranges of DRAM as mapped for the current image.
    std::vector<std::pair<uint32_t, uint32_t>> dram_regions_;
    std::vector<size_t> run_hooks_;  // uc_hook handles added for one run
    uint32_t program_end_ = 0;       // one past the last byte loaded from the image
    uint32_t executable_end_ = 0;    // program_end_ rounded up to a page
    uint64_t instructions_ = 0;
    uint64_t next_check_ = 0;  // the count at which the budget and the wall clock are looked at
    // Instructions already on the board's clock, and the part of a cycle's
    // picoseconds not yet added (in units of 1 / core Hz).
    uint64_t instructions_timed_ = 0;
    uint64_t cpu_time_remainder_ = 0;
    // The instruction size of each translated block as first seen (address
    // and size as the key), so that a block costs no processor-state read
    // each time it runs: 2 for Thumb code, 4 for ARM code.
    struct BlockState {
        uint64_t key = ~0ull;
        uint32_t insn_size = 4;
        uint32_t count = 0;  // the instructions in the block
    };
    static constexpr size_t kBlockStates = 4096;
    std::vector<BlockState> block_states_ = std::vector<BlockState>(kBlockStates);
    // The block counted last, so that a stop inside it counts only the
    // instructions before the stop (and the stopping one if it executed),
    // and a hint that ended it is told from an instruction behind it.
    uint64_t instructions_before_block_ = 0;
    BlockState last_block_;
    bool stop_instruction_executed_ = false;  // a breakpoint, an SVC, a wait
    // The core's event register (SEV sets it, WFE clears it), the SEVs
    // hooked so far, and whether one hook covers the whole program instead.
    bool event_pending_ = false;
    std::set<uint32_t> send_event_sites_;
    bool send_events_everywhere_ = false;
    std::vector<uint8_t> block_bytes_;  // a block's code, looked at for SEVs
    // Where the run goes on after a block asked to be translated again.
    std::optional<uint32_t> restart_at_;
    bool data_abort_ = false;  // the run stopped on a data abort
    std::chrono::steady_clock::time_point deadline_;
    std::unique_ptr<CacheCheck> cache_check_;  // with options_.check_cache
};

}  // namespace host
