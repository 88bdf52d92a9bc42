// The two interrupt controllers and the processor's interrupt mask. Only
// the trigger type of one source is ever set by the programmer; the rest
// serves an interrupt-driven user that this program does not have.
#include "firmware/peripherals/vic.h"

#include "firmware/arch/io.h"

void enable_interrupts() { cpsr_write(cpsr_read() & ~CPSR_I_BIT); }

void disable_interrupts() { cpsr_write(cpsr_read() | CPSR_I_BIT | CPSR_F_BIT); }

// The controller base of a source; 0 for a source no controller has.
static uint32_t vic_base(uint32_t source)
{
    if (source >= VIC_NUM_SOURCES)
        return 0;
    return source < 32u ? VIC0_BASE : VIC1_BASE;
}

static uint32_t vic_bit(uint32_t source) { return 1u << (source & 31u); }

static uint32_t vic_apply(uint32_t word, uint32_t bit, bool set) { return set ? (word | bit) : (word & ~bit); }

void vic_set_type(uint32_t source, uint32_t type)
{
    const uint32_t base = vic_base(source);
    if (!base)
        return;
    const uint32_t bit = vic_bit(source);
    uint32_t sense = readl(base + VIC_SENSE_OFFSET);
    uint32_t bothedge = readl(base + VIC_BOTHEDGE_OFFSET);
    uint32_t event = readl(base + VIC_EVENT_OFFSET);

    switch (type) {
    case VIC_RISING_EDGE:
        sense = vic_apply(sense, bit, false);
        bothedge = vic_apply(bothedge, bit, false);
        event = vic_apply(event, bit, true);
        break;
    case VIC_FALLING_EDGE:
        sense = vic_apply(sense, bit, false);
        bothedge = vic_apply(bothedge, bit, false);
        event = vic_apply(event, bit, false);
        break;
    case VIC_BOTH_EDGES:
        sense = vic_apply(sense, bit, false);
        bothedge = vic_apply(bothedge, bit, true);
        event = vic_apply(event, bit, false);
        break;
    case VIC_LOW_LEVEL:
        sense = vic_apply(sense, bit, true);
        bothedge = vic_apply(bothedge, bit, false);
        event = vic_apply(event, bit, false);
        break;
    case VIC_HIGH_LEVEL:
        sense = vic_apply(sense, bit, true);
        bothedge = vic_apply(bothedge, bit, false);
        event = vic_apply(event, bit, true);
        break;
    default:
        // An unknown type leaves the source as it was.
        break;
    }

    writel(base + VIC_SENSE_OFFSET, sense);
    writel(base + VIC_BOTHEDGE_OFFSET, bothedge);
    writel(base + VIC_EVENT_OFFSET, event);
}

void vic_enable(uint32_t source)
{
    const uint32_t base = vic_base(source);
    if (!base)
        return;
    writel(base + VIC_ENABLE_OFFSET, readl(base + VIC_ENABLE_OFFSET) | vic_bit(source));
}

void vic_disable(uint32_t source)
{
    const uint32_t base = vic_base(source);
    if (!base)
        return;
    // Write-one-to-disable: the other sources are untouched by a 0 bit.
    writel(base + VIC_DISABLE_OFFSET, vic_bit(source));
}

void vic_ackint(uint32_t source)
{
    const uint32_t base = vic_base(source);
    if (!base)
        return;
    writel(base + VIC_ACK_OFFSET, vic_bit(source));
}

static void vic_reset(uint32_t base)
{
    writel(base + VIC_CLEAR_OFFSET, 0);
    writel(base + VIC_ENABLE_OFFSET, 0);
    writel(base + VIC_DISABLE_OFFSET, 0xffffffffu);
    writel(base + VIC_ACK_OFFSET, 0xffffffffu);
}

void vic_init()
{
    // Nothing may be taken while the controllers are half reprogrammed.
    disable_interrupts();

    writel(VIC0_BASE + VIC_SENSE_OFFSET, 0);
    writel(VIC0_BASE + VIC_BOTHEDGE_OFFSET, 0);
    writel(VIC0_BASE + VIC_EVENT_OFFSET, 0);
    writel(VIC1_BASE + VIC_SENSE_OFFSET, 0);
    writel(VIC1_BASE + VIC_BOTHEDGE_OFFSET, 0);
    writel(VIC1_BASE + VIC_EVENT_OFFSET, 0);

    vic_reset(VIC0_BASE);
    vic_reset(VIC1_BASE);

    // Normal interrupts back on; fast interrupts stay masked.
    enable_interrupts();
}
