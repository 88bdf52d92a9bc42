// The general-purpose timer block: three down-counting timers, their tick
// counters and the tick handlers that an interrupt dispatcher would call.
// Nothing in the programmer installs the handlers, so the counters stay 0.
#pragma once

#include <stdint.h>

#define TIMER_BASE 0x7000b000u
// Timer n's count, reload and two further words lie at
// TIMER_BASE + 0x10 * (n - 1); the control word is shared.
#define TIMER1_COUNT_REG (TIMER_BASE + 0x00u)
#define TIMER1_RELOAD_REG (TIMER_BASE + 0x04u)
#define TIMER1_MATCH1_REG (TIMER_BASE + 0x08u)
#define TIMER1_MATCH2_REG (TIMER_BASE + 0x0cu)
#define TIMER2_COUNT_REG (TIMER_BASE + 0x10u)
#define TIMER2_RELOAD_REG (TIMER_BASE + 0x14u)
#define TIMER2_MATCH1_REG (TIMER_BASE + 0x18u)
#define TIMER2_MATCH2_REG (TIMER_BASE + 0x1cu)
#define TIMER3_COUNT_REG (TIMER_BASE + 0x20u)
#define TIMER3_RELOAD_REG (TIMER_BASE + 0x24u)
#define TIMER3_MATCH1_REG (TIMER_BASE + 0x28u)
#define TIMER3_MATCH2_REG (TIMER_BASE + 0x2cu)
#define TIMER_CTRL_REG (TIMER_BASE + 0x30u)

// One 4-bit control field per timer: timer n in bits 4(n-1)..4(n-1)+3.
#define TIMER_CTRL_RUN 0x5u
#define TIMER1_CTRL_FIELD 0x00fu
#define TIMER2_CTRL_FIELD 0x0f0u
#define TIMER3_CTRL_FIELD 0xf00u

// Interrupt sources of the timers.
#define TIMER1_IRQ 12u
#define TIMER2_IRQ 13u
#define TIMER3_IRQ 14u

// Ticks seen by each timer's handler. Volatile: the handlers run in
// interrupt context while the console input polls them.
extern volatile uint32_t timer1_count;
extern volatile uint32_t timer2_count;
extern volatile uint32_t timer3_count;

// Timer 1 at 100 ms, timer 2 at 1 ms (stopped), both sources rising edge
// and enabled; timer 1 runs.
void timer_init();
// n = 1 or 2; any other n is a caller's error and stops the program.
void timer_enable(int n);
void timer_disable(int n);
// n = 1, 2 or 3; any other n is a caller's error and stops the program.
void timer_reset_count(int n);
uint32_t timer_get_count(int n);

void timer1_handler();
void timer2_handler();
void timer3_handler();
