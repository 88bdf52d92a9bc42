// The two interrupt controllers (sources 0-31 and 32-63) and the helpers
// that mask and unmask interrupts in the processor's status register. The
// programmer polls and never enables a source; only the trigger type of the
// NAND controller's source is set.
#pragma once

#include <stdint.h>

#define VIC0_BASE 0x60003000u  // sources 0-31
#define VIC1_BASE 0x60010000u  // sources 32-63

#define VIC_CLEAR_OFFSET 0x0cu  // written 0 at reset of the controller
#define VIC_ENABLE_OFFSET 0x10u
#define VIC_DISABLE_OFFSET 0x14u
#define VIC_SENSE_OFFSET 0x24u  // level select
#define VIC_BOTHEDGE_OFFSET 0x28u
#define VIC_EVENT_OFFSET 0x2cu  // polarity select
#define VIC_ACK_OFFSET 0x38u

#define VIC_NUM_SOURCES 64u

// Trigger types for vic_set_type.
#define VIC_RISING_EDGE 0u
#define VIC_FALLING_EDGE 1u
#define VIC_BOTH_EDGES 2u
#define VIC_LOW_LEVEL 3u
#define VIC_HIGH_LEVEL 4u

// Status-register mask bits (1 masks).
#define CPSR_I_BIT 0x80u
#define CPSR_F_BIT 0x40u

void enable_interrupts();
void disable_interrupts();

void vic_init();
void vic_set_type(uint32_t source, uint32_t type);
void vic_enable(uint32_t source);
void vic_disable(uint32_t source);
void vic_ackint(uint32_t source);
