#include "host/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/board.h"
#include "host/cache_check.h"
#include "host/hex.h"
#include "host/word_scan.h"

namespace host {

namespace {

static_assert(kMaxImageSize == sim::Dram::kBusBase + sim::Dram::kSize - kImageLoadAddress);

// Exception numbers that this Unicorn reports for the ARM core.
constexpr uint32_t kExceptionUndefined = 1;
constexpr uint32_t kExceptionSvc = 2;
constexpr uint32_t kExceptionPrefetchAbort = 3;
constexpr uint32_t kExceptionDataAbort = 4;
constexpr uint32_t kExceptionIrq = 5;
constexpr uint32_t kExceptionFiq = 6;
constexpr uint32_t kExceptionBreakpoint = 7;

// Supervisor mode, IRQ and FIQ masked, ARM state: how a debugger that
// halted the core leaves it.
constexpr uint32_t kEntryCpsr = 0x000001d3u;
constexpr uint32_t kCpsrThumb = 0x20u;

// An address the program counter never holds (ARM code is word aligned),
// so that the run ends only by the hooks.
constexpr uint64_t kNoStopAddress = 1;

// Guest memory is mapped, and made executable, in whole pages.
constexpr uint32_t kPage = 0x1000u;

// How often (in instructions) the wall clock is read.
constexpr uint64_t kClockCheckInstructions = 1u << 16;

// Instructions hooked one by one (cache operations, SEVs), at most.
constexpr size_t kMaxHookedSites = 256;

// The CP15 operations the emulator follows: MCR p15, 0, Rd, CRn, CRm, opc2.
enum class Cp15Op {
    none,
    control_write,                 // c1, c0, 0
    icache_all,                    // c7, c5, 0
    icache_line,                   // c7, c5, 1
    both_caches_all,               // c7, c7, 0
    dcache_invalidate_all,         // c7, c6, 0
    dcache_invalidate_line,        // c7, c6, 1
    dcache_clean_all,              // c7, c10, 0
    dcache_clean_line,             // c7, c10, 1
    dcache_clean_invalidate_all,   // c7, c14, 0
    dcache_clean_invalidate_line,  // c7, c14, 1
};

Cp15Op cp15_operation(uint32_t insn)
{
    // cond != 1111, MCR (bit 20 clear), coprocessor 15, opc1 0
    if ((insn >> 28) == 0xfu || (insn & 0x0ff00f10u) != 0x0e000f10u)
        return Cp15Op::none;
    const uint32_t crn = (insn >> 16) & 0xfu;
    const uint32_t crm = insn & 0xfu;
    const uint32_t opc2 = (insn >> 5) & 0x7u;
    if (crn == 1)
        return crm == 0 && opc2 == 0 ? Cp15Op::control_write : Cp15Op::none;
    if (crn != 7 || opc2 > 1)
        return Cp15Op::none;
    const bool line = opc2 == 1;
    switch (crm) {
    case 5:
        return line ? Cp15Op::icache_line : Cp15Op::icache_all;
    case 7:
        return line ? Cp15Op::none : Cp15Op::both_caches_all;
    case 6:
        return line ? Cp15Op::dcache_invalidate_line : Cp15Op::dcache_invalidate_all;
    case 10:
        return line ? Cp15Op::dcache_clean_line : Cp15Op::dcache_clean_all;
    case 14:
        return line ? Cp15Op::dcache_clean_invalidate_line : Cp15Op::dcache_clean_invalidate_all;
    default:
        return Cp15Op::none;
    }
}

// Whether an ARM instruction's condition passes with these CPSR flags.
bool condition_passes(uint32_t insn, uint32_t cpsr)
{
    const bool n = cpsr & (1u << 31), z = cpsr & (1u << 30), c = cpsr & (1u << 29), v = cpsr & (1u << 28);
    switch (insn >> 28) {
    case 0x0:
        return z;
    case 0x1:
        return !z;
    case 0x2:
        return c;
    case 0x3:
        return !c;
    case 0x4:
        return n;
    case 0x5:
        return !n;
    case 0x6:
        return v;
    case 0x7:
        return !v;
    case 0x8:
        return c && !z;
    case 0x9:
        return !c || z;
    case 0xa:
        return n == v;
    case 0xb:
        return n != v;
    case 0xc:
        return !z && n == v;
    case 0xd:
        return z || n != v;
    default:
        return true;
    }
}

bool is_icache_operation(Cp15Op op)
{
    return op == Cp15Op::icache_all || op == Cp15Op::icache_line || op == Cp15Op::both_caches_all;
}

// The ARMv6K hints that this Unicorn does not run as the core does: it
// ends the run at a YIELD or a WFE as at an invalid instruction, and runs
// an SEV as a no-op. (WFI halts it, which the run reports as it is.)
enum class Hint { none, yield, wait_for_event, send_event };

Hint hint_number(uint32_t n)
{
    switch (n) {
    case 1:
        return Hint::yield;
    case 2:
        return Hint::wait_for_event;
    case 4:
        return Hint::send_event;
    default:
        return Hint::none;
    }
}

// ARM: cond 0011 0010 0000 1111 xxxx 0000 hint, in any condition but the
// unconditional space.
Hint arm_hint(uint32_t insn)
{
    if ((insn >> 28) == 0xfu || (insn & 0x0ffff0f0u) != 0x0320f000u)
        return Hint::none;
    return hint_number(insn & 0xfu);
}

// Thumb: 1011 1111 hint 0000 (conditional inside an IT block).
Hint thumb_hint(uint16_t insn)
{
    return (insn & 0xff0fu) == 0xbf00u ? hint_number((insn >> 4) & 0xfu) : Hint::none;
}

uint32_t little_endian(const uint8_t* b, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(b[i]) << (8 * i);
    return v;
}

std::string exception_name(uint32_t intno)
{
    switch (intno) {
    case kExceptionUndefined:
        return "undefined instruction exception";
    case kExceptionSvc:
        return "software interrupt (svc)";
    case kExceptionPrefetchAbort:
        return "prefetch abort";
    case kExceptionDataAbort:
        return "data abort";
    case kExceptionIrq:
        return "IRQ";
    case kExceptionFiq:
        return "FIQ";
    default:
        return "exception " + std::to_string(intno);
    }
}

const uc_arm_reg kCoreRegisters[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

uint32_t read_pc(uc_engine* uc)
{
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    return pc;
}

}  // namespace

const char* stop_kind_name(StopKind kind)
{
    switch (kind) {
    case StopKind::breakpoint:
        return "breakpoint";
    case StopKind::exception:
        return "exception";
    case StopKind::undefined_instruction:
        return "undefined_instruction";
    case StopKind::wait_for_interrupt:
        return "wait_for_interrupt";
    case StopKind::wait_for_event:
        return "wait_for_event";
    case StopKind::memory_fault:
        return "memory_fault";
    case StopKind::budget_exhausted:
        return "budget_exhausted";
    case StopKind::time_limit:
        return "time_limit";
    case StopKind::wall_clock_limit:
        return "wall_clock_limit";
    case StopKind::error_limit:
        return "error_limit";
    case StopKind::not_started:
        return "not_started";
    }
    return "unknown";
}

// The callbacks carry the emulator as their user data and have exactly the
// signatures Unicorn calls them with.
struct Emulator::Hooks {
    // Every exception ends the run: the program installs no handlers. The
    // PC stays where the core left it (past an SVC): put back on the SVC,
    // the core would take it again before it saw the stop request.
    //
    // The hook runs instead of the exception entry, so the fault address
    // registers never hear of an abort: a prefetch abort is about the
    // instruction's own address, and a data abort's address is found once
    // the run has stopped (data_abort_address).
    static void interrupt(uc_engine* uc, uint32_t intno, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        uint32_t pc = read_pc(uc);
        if (intno == kExceptionSvc) {
            // The core has already stepped past an SVC; report the SVC itself.
            uint32_t cpsr = 0;
            uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
            pc -= (cpsr & kCpsrThumb) ? 2 : 4;
        }
        const bool first = !self->stop_;
        if (intno == kExceptionBreakpoint) {
            self->set_stop(StopKind::breakpoint, 0, "breakpoint at " + hex(pc));
        } else {
            const uint32_t address = intno == kExceptionPrefetchAbort ? pc : 0;
            self->set_stop(StopKind::exception, address, exception_name(intno) + " at " + hex(pc));
        }
        if (first) {
            self->stop_->pc = pc;
            self->stop_registers_.r[15] = pc;
            self->stop_instruction_executed_ = intno == kExceptionSvc || intno == kExceptionBreakpoint;
            self->data_abort_ = intno == kExceptionDataAbort;
        }
        uc_emu_stop(uc);
    }

    // The data accesses of the instruction that data_abort_address runs
    // again: the last one is the one that faulted.
    static void abort_probe(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user)
    {
        *static_cast<std::optional<uint32_t>*>(user) = static_cast<uint32_t>(address);
    }

    static bool unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        const uint32_t addr = static_cast<uint32_t>(address);
        const std::string where = " at pc " + hex(read_pc(uc));
        std::string what;
        switch (type) {
        case UC_MEM_READ_UNMAPPED:
        case UC_MEM_READ_PROT:
            what = "read" + std::to_string(size * 8) + " of unmapped address " + hex(addr) + where;
            break;
        case UC_MEM_WRITE_UNMAPPED:
        case UC_MEM_WRITE_PROT:
            what = "write" + std::to_string(size * 8) + " to unmapped address " + hex(addr) + where;
            break;
        default:
            what =
                "execution left the loaded program at " + hex(addr) +
                (self->board_.dram.contains_bus(addr) ? " (DRAM that the image did not fill)" : " (unmapped address)");
            break;
        }
        self->set_stop(StopKind::memory_fault, addr, std::move(what));
        return false;  // not handled: the run stops
    }

    static void code(uc_engine*, uint64_t address, uint32_t, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return;  // data_abort_address running the stopping instruction again
        auto it = self->execute_hooks_.find(static_cast<uint32_t>(address));
        if (it == self->execute_hooks_.end())
            return;
        for (auto& fn : it->second)
            fn(*self);
    }

    // The bytes behind the image in its last page are mapped executable
    // with it; an instruction that reaches past the loaded bytes stops the
    // run before it executes.
    static void tail(uc_engine* uc, uint64_t address, uint32_t size, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (address + size <= self->program_end_)
            return;
        const uint32_t addr = static_cast<uint32_t>(address);
        self->set_stop(StopKind::memory_fault, addr,
                       "execution left the loaded program at " + hex(addr) + " (DRAM that the image did not fill)");
        uc_emu_stop(uc);
    }

    // Counts the instructions, a block at a time, and ends the run at the
    // budget or the wall-clock limit.
    static void block(uc_engine* uc, uint64_t address, uint32_t size, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return;
        // Reading the processor state on every block was a third of the
        // run's time; a block's state is looked up once. (A program that
        // runs one block in both states is counted by the state it had
        // first: at worst twice or half its instructions, still bounded.)
        const uint64_t key = address << 32 | size;
        BlockState& seen = self->block_states_[(address >> 2 ^ address >> 14 ^ size) % kBlockStates];
        if (seen.key != key) {
            uint32_t cpsr = 0;
            uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
            seen.key = key;
            seen.insn_size = (cpsr & kCpsrThumb) ? 2 : 4;
            seen.count = std::max<uint32_t>(1, size / seen.insn_size);
            // A block with an SEV not yet hooked is translated again with
            // its hook and runs from its start, none of it run yet.
            const bool thumb = (cpsr & kCpsrThumb) != 0;
            if (self->hook_send_events(static_cast<uint32_t>(address), size, thumb)) {
                self->restart_at_ = static_cast<uint32_t>(address) | (thumb ? 1u : 0u);
                uc_emu_stop(uc);
                return;
            }
        }
        // The budget and the wall clock are looked at every so many
        // instructions, with one comparison a block in between.
        const uint64_t after = self->instructions_ + seen.count;
        bool out_of_time = false;
        if (after > self->next_check_) {
            const uint64_t budget = self->options_.instruction_budget;
            if (after > budget) {
                self->set_stop(StopKind::budget_exhausted, 0,
                               "no breakpoint within " + std::to_string(budget) + " instructions (pc " +
                                   hex(static_cast<uint32_t>(address)) + ")");
                uc_emu_stop(uc);
                return;
            }
            self->next_check_ = std::min(budget, after + kClockCheckInstructions);
            out_of_time = self->options_.wall_clock_limit.count() > 0 &&
                          std::chrono::steady_clock::now() >= self->deadline_;
        }
        self->instructions_before_block_ = self->instructions_;
        self->last_block_ = seen;
        self->instructions_ = after;
        if (out_of_time) {
            self->set_stop(StopKind::wall_clock_limit, 0,
                           "no breakpoint within the wall-clock limit of " +
                               std::to_string(self->options_.wall_clock_limit.count()) + " ms (pc " +
                               hex(static_cast<uint32_t>(address)) + ")");
            uc_emu_stop(uc);
        }
    }

    // An SEV about to execute sets the event register. The hook sees an
    // ARM instruction whatever its condition, a Thumb one only when the
    // condition of its IT block passed.
    static void send_event(uc_engine* uc, uint64_t address, uint32_t, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return;
        uint32_t cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        const bool thumb = (cpsr & kCpsrThumb) != 0;
        uint8_t b[4];
        if (!self->read_memory(static_cast<uint32_t>(address), b, thumb ? 2 : 4))
            return;
        const uint32_t insn = little_endian(b, thumb ? 2 : 4);  // the word may have changed since the hook
        if (thumb ? thumb_hint(static_cast<uint16_t>(insn)) == Hint::send_event
                  : arm_hint(insn) == Hint::send_event && condition_passes(insn, cpsr))
            self->event_pending_ = true;
    }

    // A CP15 operation about to execute. An instruction-cache invalidate
    // drops the translations of its range, so the next fetch sees what
    // memory holds now; with the cache check on, data cache operations and
    // control register writes go to the cache model.
    static void cp15(uc_engine* uc, uint64_t address, uint32_t, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return;
        uint32_t insn = 0;
        if (!self->read_memory(static_cast<uint32_t>(address), &insn, 4))
            return;
        const Cp15Op op = cp15_operation(insn);  // the word may have changed since the load
        if (op == Cp15Op::none || (!is_icache_operation(op) && !self->cache_check_))
            return;
        // The hook runs before the instruction: one in Thumb state is no MCR,
        // and one whose condition fails does nothing.
        uint32_t cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        if ((cpsr & kCpsrThumb) || !condition_passes(insn, cpsr))
            return;
        uint32_t rd = 0;
        uc_reg_read(uc, kCoreRegisters[(insn >> 12) & 0xfu], &rd);
        if (op == Cp15Op::icache_line) {
            const uint32_t line = rd & ~uint32_t{31};
            self->drop_translations(line, line + 32);
        } else if (op == Cp15Op::icache_all || op == Cp15Op::both_caches_all) {
            self->drop_translations(kImageLoadAddress, self->executable_end_);
        }
        CacheCheck* cache = self->cache_check_.get();
        if (!cache)
            return;
        switch (op) {
        case Cp15Op::control_write:
            cache->control_written(rd, self->ttbr0().value_or(0), [self](uint32_t a) { return self->read_word(a); });
            break;
        case Cp15Op::both_caches_all:
        case Cp15Op::dcache_invalidate_all:
        case Cp15Op::dcache_clean_invalidate_all:
            if (op == Cp15Op::dcache_clean_invalidate_all)
                cache->clean_all();
            cache->invalidate_all();
            break;
        case Cp15Op::dcache_invalidate_line:
        case Cp15Op::dcache_clean_invalidate_line:
            cache->invalidate_line(rd);
            break;
        case Cp15Op::dcache_clean_all:
            cache->clean_all();
            break;
        case Cp15Op::dcache_clean_line:
            cache->clean_line(rd);
            break;
        default:
            break;
        }
    }

    // The CPU's own DRAM accesses, for the cache check.
    static void dram_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return;
        const uint32_t addr = static_cast<uint32_t>(address);
        if (type == UC_MEM_WRITE)
            self->cache_check_->cpu_write(addr, static_cast<unsigned>(size));
        else
            self->cache_check_->cpu_read(addr, static_cast<unsigned>(size));
    }

    // A program polling a device that never answers spends virtual time on
    // every access; past the board's limit the run ends like a native one.
    // One that keeps making board errors ends at the board's error limit.
    static void check_limits(uc_engine* uc, Emulator* self)
    {
        if (self->stop_)
            return;
        if (self->board_.past_time_limit()) {
            self->set_stop(StopKind::time_limit, 0, self->board_.time_limit_message() + " at pc " + hex(read_pc(uc)));
            uc_emu_stop(uc);
        } else if (self->board_.too_many_errors()) {
            self->set_stop(StopKind::error_limit, 0,
                           std::to_string(self->board_.bus.error_count()) + " board errors at pc " + hex(read_pc(uc)));
            uc_emu_stop(uc);
        }
    }

    // Once the run has stopped, the rest of the current block no longer
    // reaches the board; the limits are checked after each access, so the
    // run ends right at the access that crossed one.
    static uint64_t device_read(uc_engine* uc, uint64_t offset, unsigned size, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return 0;
        self->advance_cpu_time();
        const uint32_t addr = kDeviceBase + static_cast<uint32_t>(offset);
        uint64_t value;
        if (size == 8) {  // a doubleword access reaches the bus as two words
            const uint64_t lo = self->board_.bus.read(addr, 4);
            value = lo | (static_cast<uint64_t>(self->board_.bus.read(addr + 4, 4)) << 32);
        } else {
            value = self->board_.bus.read(addr, size);
        }
        check_limits(uc, self);
        return value;
    }

    static void device_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (self->stop_)
            return;
        self->advance_cpu_time();
        const uint32_t addr = kDeviceBase + static_cast<uint32_t>(offset);
        if (size == 8) {
            self->board_.bus.write(addr, static_cast<uint32_t>(value), 4);
            self->board_.bus.write(addr + 4, static_cast<uint32_t>(value >> 32), 4);
        } else {
            self->board_.bus.write(addr, static_cast<uint32_t>(value), size);
        }
        check_limits(uc, self);
    }
};

Emulator::Emulator(sim::Board& board, EmulatorOptions options) : board_(board), options_(options)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot open an ARM engine");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_1176), "cannot select the ARM1176 core");
        check(uc_mem_map(uc_, kUncachedPage, kUncachedPageSize, UC_PROT_READ | UC_PROT_WRITE),
              "cannot map the uncached page");
        check(uc_mmio_map(uc_, kDeviceBase, kDeviceSize, &Hooks::device_read, this, &Hooks::device_write, this),
              "cannot map the device range");
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1, 0),
              "cannot hook exceptions");
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void*>(&Hooks::unmapped), this, 1, 0),
              "cannot hook unmapped accesses");
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), this, 1, 0),
              "cannot hook blocks");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Emulator::~Emulator()
{
    drop_program_translations();
    uc_close(uc_);
}

void Emulator::set_stop(StopKind kind, uint32_t address, std::string detail)
{
    if (stop_)
        return;  // the first cause is the one that matters
    stop_registers_ = registers();
    stop_ = StopReason{kind, stop_registers_.pc(), address, std::move(detail)};
}

// The devices see the time the instructions before an access took (counted
// a block at a time, so the access's whole block has run by then). The
// core clock is read from the board each time, since the program may
// reprogram its PLL; what a cycle leaves over carries to the next call.
void Emulator::advance_cpu_time()
{
    if (!options_.cpu_time || instructions_ == instructions_timed_)
        return;
    const uint64_t hz = board_.rct.core_hz();
    if (hz == 0)
        return;  // a stopped core clock: the instructions are timed once it runs
    // Between two device accesses there are seldom more than a few thousand
    // instructions: 64-bit arithmetic then, 128-bit only for a long stretch.
    const uint64_t count = instructions_ - instructions_timed_;
    instructions_timed_ = instructions_;
    unsigned __int128 step;
    if (count < (1ull << 24)) {
        const uint64_t total = count * sim::kSecond + cpu_time_remainder_;
        cpu_time_remainder_ = total % hz;
        step = total / hz;
    } else {
        const unsigned __int128 total = static_cast<unsigned __int128>(count) * sim::kSecond + cpu_time_remainder_;
        cpu_time_remainder_ = static_cast<uint64_t>(total % hz);
        step = total / hz;
    }
    // At a core clock a program slowed to a crawl, a stretch can take longer
    // than the clock can count: far past any time limit is as far as it goes
    // (the run stops at the next device access, or ends here).
    constexpr sim::Picoseconds kLongestStep = sim::Picoseconds{1} << 61;
    board_.clock.advance_cpu(step > kLongestStep ? kLongestStep : static_cast<sim::Picoseconds>(step));
}

// Stores into a page that holds translated code make the engine keep a
// bitmap of that page's code, which it frees when the page's translations
// go (closing the engine does not). Code runs from the program's pages
// only, so dropping theirs frees every bitmap, far quicker than a flush of
// the whole translation cache. The engine finds the pages of a range
// through the MMU, which is off meanwhile: the program's pages are where
// they were loaded, whatever tables it left behind.
void Emulator::drop_program_translations()
{
    if (executable_end_ == 0)
        return;
    uc_arm_cp_reg control{};
    control.cp = 15;
    control.crn = 1;
    const bool mmu_on = uc_reg_read(uc_, UC_ARM_REG_CP_REG, &control) == UC_ERR_OK && (control.val & 1u);
    if (mmu_on) {
        control.val &= ~uint64_t{1};
        uc_reg_write(uc_, UC_ARM_REG_CP_REG, &control);
    }
    uc_ctl_remove_cache(uc_, kImageLoadAddress, executable_end_);
    if (mmu_on) {
        control.val |= 1u;
        uc_reg_write(uc_, UC_ARM_REG_CP_REG, &control);
    }
}

// DRAM in up to three pieces: the pages that hold the image executable,
// the rest readable and writable only.
void Emulator::map_dram(uint32_t image_size)
{
    drop_program_translations();  // the last image's
    for (const auto& [base, size] : dram_regions_)
        uc_mem_unmap(uc_, base, size);
    dram_regions_.clear();
    program_end_ = kImageLoadAddress + image_size;
    const uint32_t dram_end = sim::Dram::kBusBase + (sim::Dram::kSize - 1) + 1;
    executable_end_ = program_end_ + (kPage - 1 - (program_end_ - 1) % kPage);
    const struct {
        uint32_t begin, end;
        uint32_t prot;
    } pieces[] = {
        {sim::Dram::kBusBase, kImageLoadAddress, UC_PROT_READ | UC_PROT_WRITE},
        {kImageLoadAddress, executable_end_, UC_PROT_ALL},
        {executable_end_, dram_end, UC_PROT_READ | UC_PROT_WRITE},
    };
    for (const auto& p : pieces) {
        if (p.end == p.begin)
            continue;
        check(uc_mem_map_ptr(uc_, p.begin, p.end - p.begin, p.prot, board_.dram.at(p.begin)), "cannot map DRAM");
        dram_regions_.emplace_back(p.begin, p.end - p.begin);
    }
}

void Emulator::hook_cp15_operations(const uint8_t* image, size_t size)
{
    std::vector<uint64_t> sites;
    if (size < 4)
        return;
    // Most words of a packed file are payload: the coprocessor-15 transfer
    // pattern rules them out before the full decoding.
    const auto maybe_cp15 = [](uint32_t w) { return (w & 0x0f000f10u) == 0x0e000f10u; };
    scan_words(image, size - 4, maybe_cp15, [&](size_t off) {
        uint32_t insn;
        std::memcpy(&insn, image + off, sizeof insn);
        const Cp15Op op = cp15_operation(insn);
        if (op != Cp15Op::none && (is_icache_operation(op) || cache_check_))
            sites.push_back(kImageLoadAddress + off);
    });
    // A program has a handful of these; an image full of them (hostile or
    // garbage) gets one hook over the whole program instead of one each,
    // since every translation looks at every hook.
    if (sites.size() > kMaxHookedSites) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::cp15), this, kImageLoadAddress,
                          executable_end_ - 1),
              "cannot hook cache operations");
        run_hooks_.push_back(hook);
        return;
    }
    for (uint64_t at : sites) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::cp15), this, at, at),
              "cannot hook a cache operation");
        run_hooks_.push_back(hook);
    }
}

// The core's own SEVs are found where they run: in the blocks the program
// executes (code a DMA wrote included), and only there, so that payload
// bytes that happen to spell one cost nothing. A block is looked at once,
// and again after its translations were dropped.
bool Emulator::hook_send_events(uint32_t address, uint32_t size, bool thumb)
{
    if (send_events_everywhere_ || size == 0)
        return false;
    block_bytes_.resize(size);
    if (!read_memory(address, block_bytes_.data(), size))
        return false;
    const uint32_t step = thumb ? 2 : 4;
    std::vector<uint32_t> added;
    for (uint32_t off = 0; size - off >= step; off += step) {
        const uint32_t insn = little_endian(block_bytes_.data() + off, step);
        const Hint hint = thumb ? thumb_hint(static_cast<uint16_t>(insn)) : arm_hint(insn);
        if (hint == Hint::send_event && send_event_sites_.insert(address + off).second)
            added.push_back(address + off);
    }
    if (added.empty())
        return false;
    // As for the cache operations: a program that runs more of them than a
    // handful gets one hook over the whole program, its translations dropped.
    if (send_event_sites_.size() > kMaxHookedSites) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::send_event), this,
                          kImageLoadAddress, executable_end_ - 1),
              "cannot hook events");
        run_hooks_.push_back(hook);
        send_events_everywhere_ = true;
        uc_ctl_remove_cache(uc_, kImageLoadAddress, executable_end_);
        return true;
    }
    for (uint32_t at : added) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::send_event), this, at, at),
              "cannot hook an event");
        run_hooks_.push_back(hook);
    }
    uc_ctl_remove_cache(uc_, address, address + size);
    return true;
}

std::optional<uint32_t> Emulator::resume_address(int err)
{
    if (restart_at_) {
        const uint32_t at = *restart_at_;
        restart_at_.reset();
        return at;
    }
    // This Unicorn ends the block at a YIELD or a WFE and reports it as an
    // invalid instruction, with the PC past it. An instruction that the
    // core cannot execute stops the run inside its block, and one behind a
    // hint whose condition failed stops it inside a block of its own.
    const bool block = last_block_.key != ~0ull;
    const uint32_t block_end = static_cast<uint32_t>(last_block_.key >> 32) + static_cast<uint32_t>(last_block_.key);
    const uint32_t pc = read_pc(uc_);
    if (err != UC_ERR_INSN_INVALID || !block || pc != block_end)
        return std::nullopt;
    uint32_t cpsr = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
    const bool thumb = (cpsr & kCpsrThumb) != 0;
    const uint32_t size = thumb ? 2 : 4;
    uint8_t b[4];
    if (!read_memory(pc - size, b, size))
        return std::nullopt;
    const uint32_t insn = little_endian(b, size);
    const Hint hint = thumb ? thumb_hint(static_cast<uint16_t>(insn)) : arm_hint(insn);
    const uint32_t resume = pc | (thumb ? 1u : 0u);  // Unicorn takes the state from the address
    if (hint == Hint::yield)
        return resume;
    if (hint != Hint::wait_for_event)
        return std::nullopt;
    if (event_pending_) {
        event_pending_ = false;
        return resume;
    }
    const uint32_t wfe = pc - size;
    set_stop(StopKind::wait_for_event, 0,
             "wait for event (WFE) at " + hex(wfe) +
                 " with no event pending: the core would sleep for ever, since no event or interrupt reaches it "
                 "in an emulated run");
    stop_->pc = wfe;
    stop_registers_.r[15] = wfe;
    stop_instruction_executed_ = true;
    return std::nullopt;
}

void Emulator::set_engine_stop(int err)
{
    const uint32_t pc = read_pc(uc_);
    switch (err) {
    case UC_ERR_INSN_INVALID:
        set_stop(StopKind::undefined_instruction, 0, "undefined instruction at " + hex(pc));
        break;
    case UC_ERR_OK: {
        // Unicorn ends a run without an error only when the core halts,
        // which a WFI (or its CP15 form) does, with the PC past it. No
        // interrupt ever wakes it here.
        uint32_t cpsr = 0;
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
        const uint32_t wfi = pc - ((cpsr & kCpsrThumb) ? 2 : 4);
        set_stop(StopKind::wait_for_interrupt, 0,
                 "wait for interrupt (WFI) at " + hex(wfi) +
                     ": the core would sleep for ever, since no interrupt reaches it in an emulated run");
        stop_->pc = wfi;
        stop_registers_.r[15] = wfi;
        stop_instruction_executed_ = true;
        break;
    }
    default:
        set_stop(StopKind::exception, 0, std::string(uc_strerror(static_cast<uc_err>(err))) + " at " + hex(pc));
        break;
    }
}

// The instruction runs once more, alone, with its data accesses watched:
// it faults again at the same access, the last one it makes. The run has
// stopped, so the devices, the cache model and the execute hooks do not
// see it; memory it wrote before the fault gets the same bytes again, and
// the registers are put back as the stop left them.
std::optional<uint32_t> Emulator::data_abort_address()
{
    const CpuRegisters before = registers();
    std::optional<uint32_t> address;
    uc_hook hook;
    if (uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::abort_probe),
                    &address, 1, 0) != UC_ERR_OK)
        return std::nullopt;
    const uint32_t pc = stop_->pc;
    drop_translations(pc, pc + 4);
    uc_emu_start(uc_, pc | ((before.cpsr & kCpsrThumb) ? 1u : 0u), kNoStopAddress, 0, 1);
    uc_hook_del(uc_, hook);
    for (size_t i = 0; i < 15; i++)
        uc_reg_write(uc_, kCoreRegisters[i], &before.r[i]);
    return address;
}

void Emulator::drop_translations(uint32_t begin, uint32_t end)
{
    begin = std::max(begin, kImageLoadAddress);
    end = std::min(end, executable_end_);
    if (begin >= end)
        return;
    uc_ctl_remove_cache(uc_, begin, end);
    // The blocks there are looked at for SEVs again when they next run.
    for (BlockState& b : block_states_) {
        const uint64_t start = b.key >> 32, size = static_cast<uint32_t>(b.key);
        if (b.key != ~0ull && start < end && start + size > begin)
            b = BlockState{};
    }
}

EmulationResult Emulator::run(const std::vector<uint8_t>& image)
{
    // run_loaded refuses what does not fit; nothing is copied then.
    if (!image.empty() && image.size() <= kMaxImageSize) {
        board_.dram.populate(kImageLoadAddress, image.size());
        std::copy(image.begin(), image.end(), board_.dram.at(kImageLoadAddress));
    }
    return run_loaded(image.size());
}

EmulationResult Emulator::run_loaded(size_t image_size)
{
    EmulationResult result;
    if (image_size == 0) {
        result.stop.detail = "the image is empty";
        return result;
    }
    if (image_size > kMaxImageSize) {
        result.stop.detail = "the image (" + std::to_string(image_size) + " bytes) does not fit into DRAM at " +
                             hex(kImageLoadAddress);
        return result;
    }
    const uint8_t* image = board_.dram.at(kImageLoadAddress);
    for (uc_hook hook : run_hooks_)
        uc_hook_del(uc_, hook);
    run_hooks_.clear();
    map_dram(static_cast<uint32_t>(image_size));
    if (program_end_ != executable_end_) {
        const uint64_t tail_begin = executable_end_ - kPage;
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::tail), this, tail_begin,
                          executable_end_ - 1),
              "cannot hook the end of the program");
        run_hooks_.push_back(hook);
    }
    cache_check_.reset();
    if (options_.check_cache) {
        cache_check_ = std::make_unique<CacheCheck>(board_);
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void*>(&Hooks::dram_access), this, sim::Dram::kBusBase,
                          sim::Dram::kBusBase + (sim::Dram::kSize - 1)),
              "cannot hook DRAM accesses");
        run_hooks_.push_back(hook);
    }
    hook_cp15_operations(image, image_size);

    const uint32_t zero = 0;
    for (uc_arm_reg reg : kCoreRegisters)
        uc_reg_write(uc_, reg, &zero);
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &kEntryCpsr);

    stop_.reset();
    instructions_ = 0;
    next_check_ = std::min(options_.instruction_budget, kClockCheckInstructions);
    instructions_timed_ = 0;
    cpu_time_remainder_ = 0;
    std::fill(block_states_.begin(), block_states_.end(), BlockState{});
    instructions_before_block_ = 0;
    last_block_ = BlockState{};
    stop_instruction_executed_ = false;
    event_pending_ = false;  // a core out of reset has no event pending
    send_event_sites_.clear();
    send_events_everywhere_ = false;
    restart_at_.reset();
    data_abort_ = false;
    // A limit beyond the clock's range is no limit.
    const auto now = std::chrono::steady_clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    deadline_ = options_.wall_clock_limit < room ? now + options_.wall_clock_limit
                                                 : std::chrono::steady_clock::time_point::max();
    uc_err err = uc_emu_start(uc_, kImageLoadAddress, kNoStopAddress, 0, 0);
    while (!stop_) {
        const std::optional<uint32_t> resume = resume_address(err);
        if (!resume)
            break;
        err = uc_emu_start(uc_, *resume, kNoStopAddress, 0, 0);
    }
    if (!stop_)
        set_engine_stop(err);
    if (data_abort_) {
        if (const std::optional<uint32_t> address = data_abort_address()) {
            stop_->address = *address;
            stop_->detail += ", address " + hex(*address);
        }
    }
    // A stop on an instruction of the last block: that block ran only up to
    // it (device stops let the block run out, so they count whole).
    const uint32_t pc = stop_->pc;
    const bool on_instruction = stop_->kind == StopKind::breakpoint || stop_->kind == StopKind::exception ||
                                stop_->kind == StopKind::memory_fault ||
                                stop_->kind == StopKind::undefined_instruction ||
                                stop_->kind == StopKind::wait_for_interrupt || stop_->kind == StopKind::wait_for_event;
    const uint32_t block_start = static_cast<uint32_t>(last_block_.key >> 32);
    const uint32_t block_size = static_cast<uint32_t>(last_block_.key);
    if (on_instruction && last_block_.key != ~0ull && pc >= block_start && pc - block_start < block_size)
        instructions_ = instructions_before_block_ + (pc - block_start) / last_block_.insn_size +
                        (stop_instruction_executed_ ? 1 : 0);
    // The instructions after the last device access take their time too
    // (a stop inside a block counts only up to the stop).
    instructions_timed_ = std::min(instructions_timed_, instructions_);
    advance_cpu_time();
    result.stop = *stop_;
    result.registers = stop_registers_;
    result.instructions = instructions_;
    return result;
}

void Emulator::on_execute(uint32_t address, std::function<void(Emulator&)> fn)
{
    auto& list = execute_hooks_[address];
    if (list.empty()) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::code), this, address, address),
              "cannot hook an instruction");
    }
    list.push_back(std::move(fn));
}

CpuRegisters Emulator::registers() const
{
    CpuRegisters regs;
    for (size_t i = 0; i < regs.r.size(); i++)
        uc_reg_read(uc_, kCoreRegisters[i], &regs.r[i]);
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &regs.cpsr);
    return regs;
}

std::optional<uint32_t> Emulator::read_cp15(unsigned crn, unsigned crm, unsigned opc1, unsigned opc2) const
{
    uc_arm_cp_reg reg{};
    reg.cp = 15;
    reg.crn = crn;
    reg.crm = crm;
    reg.opc1 = opc1;
    reg.opc2 = opc2;
    if (uc_reg_read(uc_, UC_ARM_REG_CP_REG, &reg) != UC_ERR_OK)
        return std::nullopt;
    return static_cast<uint32_t>(reg.val);
}

bool Emulator::read_memory(uint32_t address, void* out, size_t len) const
{
    const bool in_dram = board_.dram.contains_bus(address, len);
    const bool in_page = address >= kUncachedPage && len <= kUncachedPageSize &&
                         address - kUncachedPage <= kUncachedPageSize - len;
    if (!in_dram && !in_page)
        return false;
    return uc_mem_read(uc_, address, out, len) == UC_ERR_OK;
}

std::optional<uint32_t> Emulator::read_word(uint32_t address) const
{
    uint8_t b[4];
    if (!read_memory(address, b, sizeof b))
        return std::nullopt;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace host
