// The reset path of the native build. It takes the target's CP15 and CPSR
// steps through the seam in the target's order, so that they reach the
// board's processor state and trace, then runs main on a stack in DRAM and
// ends on the breakpoint.
//
// Kept in a file of its own: it is the only reference to main (renamed
// firmware_main in this build), so a test program that never starts the
// firmware does not pull this object out of the library and need not
// define one.
#include "firmware/arch/io.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/src/bld/armcache.h"
#include "firmware/src/bld/gpio.h"
#include "firmware/src/bld/mmu.h"

int main();

namespace {

const uint32_t MODE_MASK = 0x1fu;
const uint32_t MODE_FIQ = 0x11u;
const uint32_t MODE_IRQ = 0x12u;
const uint32_t MODE_SVC = 0x13u;
const uint32_t MODE_ABT = 0x17u;
const uint32_t MODE_SYS = 0x1fu;

// Only the mode field changes; the interrupt-mask bits stay as the host
// left them.
uint32_t enter_mode(uint32_t mode)
{
    const uint32_t psr = (cpsr_read() & ~MODE_MASK) | mode;
    cpsr_write(psr);
    return psr;
}

void run_main(void*) { (void)main(); }

}  // namespace

void host_start_firmware()
{
    cp15_write_control((cp15_read_control() | CR_ICACHE) & ~CR_MMU);
    cp15_write_domain_access(1);

    // Clearing r0-r12, loading the banked stack pointers and clearing the
    // banked link registers have no native counterpart: the process's own
    // registers and stack serve every mode. The mode and SPSR writes are
    // kept, so the board's processor state ends as the target's does.
    const uint32_t modes[] = {MODE_ABT, MODE_IRQ, MODE_FIQ, MODE_SVC};
    for (uint32_t mode : modes)
        spsr_write(enter_mode(mode));
    enter_mode(MODE_SYS);

    mmu_init();
    _enable_dcache();

    // No .bss to zero: every native run is a fresh process, whose .bss the
    // loader has zeroed, and the firmware's load-time state is exactly
    // what the target has after the reset path's zeroing.

    gpio_init();
    // The target runs main on its 32 KB System stack in DRAM; natively a
    // stack inside the board's DRAM gives stack buffers bus addresses too.
    // A run abandoned for exceeding the board's time limit never reached
    // done, so it does not stop on the breakpoint either.
    if (host_run_on_dram_stack(run_main, nullptr))
        breakpoint();
}
