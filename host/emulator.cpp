#include "emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "board.h"
#include "hex.h"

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
// so that the run ends only by the hooks or the budget.
constexpr uint64_t kNoStopAddress = 1;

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
    case StopKind::memory_fault:
        return "memory_fault";
    case StopKind::budget_exhausted:
        return "budget_exhausted";
    case StopKind::time_limit:
        return "time_limit";
    case StopKind::not_started:
        return "not_started";
    }
    return "unknown";
}

// The callbacks carry the emulator as their user data and have exactly the
// signatures Unicorn calls them with.
struct Emulator::Hooks {
    static void interrupt(uc_engine* uc, uint32_t intno, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        uint32_t pc = read_pc(uc);
        if (intno == kExceptionSvc) {
            // The core has already stepped past an SVC; report the SVC itself.
            uint32_t cpsr = 0;
            uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
            pc -= (cpsr & kCpsrThumb) ? 2 : 4;
            uc_reg_write(uc, UC_ARM_REG_PC, &pc);
        }
        if (intno == kExceptionBreakpoint) {
            self->set_stop(StopKind::breakpoint, 0, "breakpoint at " + hex(pc));
        } else {
            std::string detail = exception_name(intno) + " at " + hex(pc);
            uint32_t address = 0;
            // The fault address registers say what an abort was about.
            const bool data = intno == kExceptionDataAbort;
            if (data || intno == kExceptionPrefetchAbort) {
                if (auto far = self->read_cp15(6, 0, 0, data ? 0 : 2)) {
                    address = *far;
                    detail += ", address " + hex(address);
                }
            }
            self->set_stop(StopKind::exception, address, std::move(detail));
        }
        uc_emu_stop(uc);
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
            what = "instruction fetch from unmapped address " + hex(addr);
            break;
        }
        self->set_stop(StopKind::memory_fault, addr, std::move(what));
        return false;  // not handled: the run stops
    }

    static void code(uc_engine*, uint64_t address, uint32_t, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        auto it = self->execute_hooks_.find(static_cast<uint32_t>(address));
        if (it == self->execute_hooks_.end())
            return;
        for (auto& fn : it->second)
            fn(*self);
    }

    // A program polling a device that never answers spends virtual time on
    // every access; past the board's limit the run ends like a native one.
    static void check_time_limit(uc_engine* uc, Emulator* self)
    {
        if (self->stop_ || !self->board_.past_time_limit())
            return;
        self->set_stop(StopKind::time_limit, 0, self->board_.errors().back() + " at pc " + hex(read_pc(uc)));
        uc_emu_stop(uc);
    }

    static uint64_t device_read(uc_engine* uc, uint64_t offset, unsigned size, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        check_time_limit(uc, self);
        const uint32_t addr = kDeviceBase + static_cast<uint32_t>(offset);
        if (size == 8) {  // a doubleword access reaches the bus as two words
            const uint64_t lo = self->board_.bus.read(addr, 4);
            return lo | (static_cast<uint64_t>(self->board_.bus.read(addr + 4, 4)) << 32);
        }
        return self->board_.bus.read(addr, size);
    }

    static void device_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        check_time_limit(uc, self);
        const uint32_t addr = kDeviceBase + static_cast<uint32_t>(offset);
        if (size == 8) {
            self->board_.bus.write(addr, static_cast<uint32_t>(value), 4);
            self->board_.bus.write(addr + 4, static_cast<uint32_t>(value >> 32), 4);
        } else {
            self->board_.bus.write(addr, static_cast<uint32_t>(value), size);
        }
    }
};

Emulator::Emulator(sim::Board& board, EmulatorOptions options) : board_(board), options_(options)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot open an ARM engine");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_1176), "cannot select the ARM1176 core");
        check(uc_mem_map_ptr(uc_, sim::Dram::kBusBase, sim::Dram::kSize, UC_PROT_ALL, board_.dram.host_base()),
              "cannot map DRAM");
        check(uc_mem_map(uc_, kUncachedPage, kUncachedPageSize, UC_PROT_ALL), "cannot map the uncached page");
        check(uc_mmio_map(uc_, kDeviceBase, kDeviceSize, &Hooks::device_read, this, &Hooks::device_write, this),
              "cannot map the device range");
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1, 0),
              "cannot hook exceptions");
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void*>(&Hooks::unmapped), this, 1, 0),
              "cannot hook unmapped accesses");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Emulator::~Emulator() { uc_close(uc_); }

void Emulator::set_stop(StopKind kind, uint32_t address, std::string detail)
{
    if (stop_)
        return;  // the first cause is the one that matters
    stop_registers_ = registers();
    stop_ = StopReason{kind, stop_registers_.pc(), address, std::move(detail)};
}

EmulationResult Emulator::run(const std::vector<uint8_t>& image)
{
    EmulationResult result;
    if (image.empty()) {
        result.stop.detail = "the image is empty";
        return result;
    }
    if (image.size() > kMaxImageSize) {
        result.stop.detail = "the image (" + std::to_string(image.size()) + " bytes) does not fit into DRAM at " +
                             hex(kImageLoadAddress);
        return result;
    }
    std::copy(image.begin(), image.end(), board_.dram.at(kImageLoadAddress));

    const uint32_t zero = 0;
    for (uc_arm_reg reg : kCoreRegisters)
        uc_reg_write(uc_, reg, &zero);
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &kEntryCpsr);

    stop_.reset();
    const uc_err err = uc_emu_start(uc_, kImageLoadAddress, kNoStopAddress, 0, options_.instruction_budget);
    if (!stop_) {
        const uint32_t pc = read_pc(uc_);
        switch (err) {
        case UC_ERR_OK:
            set_stop(StopKind::budget_exhausted, 0,
                     "no breakpoint within " + std::to_string(options_.instruction_budget) +
                         " instructions (pc " + hex(pc) + ")");
            break;
        case UC_ERR_INSN_INVALID:
            set_stop(StopKind::undefined_instruction, 0, "undefined instruction at " + hex(pc));
            break;
        default:
            set_stop(StopKind::exception, 0, std::string(uc_strerror(err)) + " at " + hex(pc));
            break;
        }
    }
    result.stop = *stop_;
    result.registers = stop_registers_;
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
