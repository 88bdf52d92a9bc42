// The general-purpose timers and their tick counters. The counters advance
// only when an interrupt dispatcher calls the handlers; this program has
// none, so they stay at 0 and the console's input time-outs never expire.
#include "firmware/peripherals/timer.h"

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/peripherals/vic.h"

volatile uint32_t timer1_count;
volatile uint32_t timer2_count;
volatile uint32_t timer3_count;

// A timer number the operation does not know is a caller's error: stop
// here, where a debugger shows it, rather than count or start the wrong
// timer. The volatile read keeps the loop from being optimised away.
static void timer_bad_number()
{
    volatile int forever = 1;
    while (forever) {
    }
}

void timer_init()
{
    const uint32_t f = get_apb_bus_freq_hz();

    timer1_count = 0;
    timer2_count = 0;
    timer3_count = 0;

    writel(TIMER_CTRL_REG, 0);

    vic_set_type(TIMER1_IRQ, VIC_RISING_EDGE);
    vic_enable(TIMER1_IRQ);
    vic_set_type(TIMER2_IRQ, VIC_RISING_EDGE);
    vic_enable(TIMER2_IRQ);

    writel(TIMER_CTRL_REG, 0);

    // Timer 1: 100 ms period.
    writel(TIMER1_COUNT_REG, f / 10u);
    writel(TIMER1_RELOAD_REG, f / 10u);
    writel(TIMER1_MATCH1_REG, 0);
    writel(TIMER1_MATCH2_REG, 0);

    // Timer 2: 1 ms period, started by whoever needs it.
    writel(TIMER2_COUNT_REG, f / 1000u);
    writel(TIMER2_RELOAD_REG, f / 1000u);
    writel(TIMER2_MATCH1_REG, 0);
    writel(TIMER2_MATCH2_REG, 0);

    writel(TIMER_CTRL_REG, TIMER_CTRL_RUN);
}

void timer_enable(int n)
{
    if (n == 1)
        writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) | TIMER_CTRL_RUN);
    else if (n == 2)
        writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) | (TIMER_CTRL_RUN << 4));
    else
        timer_bad_number();
}

void timer_disable(int n)
{
    if (n == 1)
        writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) & ~TIMER1_CTRL_FIELD);
    else if (n == 2)
        writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) & ~TIMER2_CTRL_FIELD);
    else
        timer_bad_number();
}

void timer_reset_count(int n)
{
    if (n == 1)
        timer1_count = 0;
    else if (n == 2)
        timer2_count = 0;
    else if (n == 3)
        timer3_count = 0;
    else
        timer_bad_number();
}

uint32_t timer_get_count(int n)
{
    if (n == 1)
        return timer1_count;
    if (n == 2)
        return timer2_count;
    if (n == 3)
        return timer3_count;
    timer_bad_number();
    return 0;
}

void timer1_handler()
{
    timer1_count = timer1_count + 1;
    vic_ackint(TIMER1_IRQ);
}

void timer2_handler()
{
    timer2_count = timer2_count + 1;
    vic_ackint(TIMER2_IRQ);
}

void timer3_handler()
{
    timer3_count = timer3_count + 1;
    vic_ackint(TIMER3_IRQ);
}
