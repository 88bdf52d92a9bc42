// Host backend of the seam: register accesses go to the board's bus,
// CP15 and processor-state operations to its processor state, where cache
// maintenance is recorded for tests to read.
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>

#include "firmware/arch/io.h"
#include "sim/board.h"
#include "firmware/arch/host/host_binding.h"

namespace {

sim::Board* g_board = nullptr;

sim::Board& board()
{
    if (!g_board) {
        std::fprintf(stderr, "firmware touched hardware with no simulated board attached\n");
        std::abort();
    }
    return *g_board;
}

sim::Cpu& cpu() { return board().cpu; }

// The firmware's context while it runs on the DRAM stack, and where to go
// when it has to be abandoned.
ucontext_t g_caller;
bool g_on_dram_stack = false;
bool g_abandoned = false;

// Every register access checks the board's time limit, so firmware stuck in
// a poll ends the run (or, outside a run on the DRAM stack, the process)
// instead of hanging it.
sim::Bus& bus()
{
    sim::Board& b = board();
    if (b.past_time_limit()) {
        if (g_on_dram_stack) {
            g_abandoned = true;
            setcontext(&g_caller);
        }
        std::fprintf(stderr, "%s\n", b.time_limit_message().c_str());
        std::abort();
    }
    // A run whose board errors pile up is going nowhere; outside a run the
    // caller (a test) reads the errors itself.
    if (b.too_many_errors() && g_on_dram_stack) {
        g_abandoned = true;
        setcontext(&g_caller);
    }
    return b.bus;
}

}  // namespace

// Bounds of the firmware's data in a native program (set by
// cmake/native_firmware_data.ld).
extern "C" char __flashkiln_firmware_data_start;
extern "C" char __flashkiln_firmware_data_end;
extern "C" char __flashkiln_firmware_bss_start;
extern "C" char __flashkiln_firmware_bss_end;
extern "C" char __flashkiln_firmware_rodata_start;
extern "C" char __flashkiln_firmware_rodata_end;

void host_attach_board(sim::Board* b)
{
    if (g_board && g_board != b)
        g_board->set_program_data({});
    g_board = b;
    if (!b)
        return;
    const auto at = [](const char& c) { return reinterpret_cast<uintptr_t>(&c); };
    sim::Board::ProgramData d;
    d.data = {at(__flashkiln_firmware_data_start), at(__flashkiln_firmware_data_end)};
    d.bss = {at(__flashkiln_firmware_bss_start), at(__flashkiln_firmware_bss_end)};
    d.constants = {at(__flashkiln_firmware_rodata_start), at(__flashkiln_firmware_rodata_end)};
    b->set_program_data(d);
}
sim::Board& host_board() { return board(); }

uint8_t readb(uint32_t addr) { return static_cast<uint8_t>(bus().read(addr, 1)); }
uint16_t readw(uint32_t addr) { return static_cast<uint16_t>(bus().read(addr, 2)); }
uint32_t readl(uint32_t addr) { return bus().read(addr, 4); }
void writeb(uint32_t addr, uint8_t v) { bus().write(addr, v, 1); }
void writew(uint32_t addr, uint16_t v) { bus().write(addr, v, 2); }
void writel(uint32_t addr, uint32_t v) { bus().write(addr, v, 4); }

void* dram_ptr(uint32_t addr)
{
    sim::Board& b = board();
    if (!b.dram.contains_bus(addr)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "fixed DRAM address 0x%08x outside DRAM", addr);
        b.error(buf);
        return nullptr;
    }
    return b.dram.at(addr);
}

uint32_t dma_address(const void* p)
{
    sim::Board& b = board();
    if (const uint32_t bus = b.dram.bus_of(p))
        return bus;
    const uintptr_t u = reinterpret_cast<uintptr_t>(p);
    if (u > 0xffffffffu) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "DMA buffer %p has no 32-bit bus address", p);
        b.error(buf);
        return 0;
    }
    return static_cast<uint32_t>(u);
}

uint32_t cp15_read_control() { return cpu().control; }
void cp15_write_control(uint32_t v)
{
    cpu().control = v;
    cpu().record("write_control", v);
}
void cp15_write_ttb0(uint32_t v)
{
    cpu().ttb0 = v;
    cpu().record("write_ttb0", v);
}
void cp15_write_domain_access(uint32_t v)
{
    cpu().domain_access = v;
    cpu().record("write_domain_access", v);
}
void cp15_invalidate_dtlb() { cpu().record("invalidate_dtlb"); }

void cp15_clean_dcache_line(uint32_t mva) { cpu().record("clean_dcache_line", mva); }
void cp15_clean_flush_dcache_line(uint32_t mva) { cpu().record("clean_flush_dcache_line", mva); }
void cp15_flush_dcache_line(uint32_t mva) { cpu().record("flush_dcache_line", mva); }
void cp15_flush_icache_line(uint32_t mva) { cpu().record("flush_icache_line", mva); }
void cp15_prefetch_icache_line(uint32_t mva) { cpu().record("prefetch_icache_line", mva); }
void cp15_clean_dcache() { cpu().record("clean_dcache"); }
void cp15_clean_flush_dcache() { cpu().record("clean_flush_dcache"); }
void cp15_flush_dcache() { cpu().record("flush_dcache"); }
void cp15_flush_icache() { cpu().record("flush_icache"); }
void cp15_data_sync_barrier() { cpu().record("dsb"); }

uint32_t cp15_read_icache_lockdown() { return cpu().icache_lockdown; }
void cp15_write_icache_lockdown(uint32_t v)
{
    cpu().icache_lockdown = v;
    cpu().record("write_icache_lockdown", v);
}

uint32_t cpsr_read() { return cpu().cpsr; }
void cpsr_write(uint32_t v)
{
    cpu().cpsr = v;
    cpu().record("write_cpsr", v);
}
void spsr_write(uint32_t v)
{
    cpu().spsr[cpu().cpsr & 0x1fu] = v;
    cpu().record("write_spsr", v);
}
void breakpoint()
{
    cpu().stopped = true;
    cpu().record("bkpt");
}

uint32_t call_loaded_entry(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    auto& entries = cpu().loaded_entries;
    auto it = entries.find(entry);
    if (it == entries.end()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "call to 0x%08x, where no code is loaded", entry);
        board().error(buf);
        return 0;
    }
    return it->second(a0, a1, a2, a3);
}

namespace {
void (*g_fn)(void*);
void* g_arg;
void trampoline() { g_fn(g_arg); }
}  // namespace

bool host_run_on_dram_stack(void (*fn)(void*), void* arg)
{
    sim::Board& b = board();
    ucontext_t callee;
    getcontext(&callee);
    callee.uc_stack.ss_sp = b.dram.at(host_dram_stack_top - host_dram_stack_size);
    callee.uc_stack.ss_size = host_dram_stack_size;
    callee.uc_link = &g_caller;
    g_fn = fn;
    g_arg = arg;
    g_abandoned = false;
    makecontext(&callee, trampoline, 0);
    g_on_dram_stack = true;
    swapcontext(&g_caller, &callee);
    g_on_dram_stack = false;
    return !g_abandoned;
}
