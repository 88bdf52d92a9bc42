// General-purpose I/O pins 0 to 127, four banks of 32, and the board's
// default pin configuration applied once at start-up.
#pragma once

#include <stdint.h>

#define GPIO0_BASE 0x70009000u  // pins 0-31
#define GPIO1_BASE 0x7000a000u  // pins 32-63
#define GPIO2_BASE 0x7000e000u  // pins 64-95
#define GPIO3_BASE 0x7001e000u  // pins 96-127
#define GPIO_CTRL_BASE 0x7000d000u  // pad control block

#define GPIO_DATA_OFFSET 0x00u
#define GPIO_DIR_OFFSET 0x04u
#define GPIO_AFSEL_OFFSET 0x18u
#define GPIO_MASK_OFFSET 0x28u
#define GPIO_ENABLE_OFFSET 0x2cu  // written with all ones at start-up

// Writes the default words to every bank and to the pad control block.
void gpio_init();

// Hands the pin to its hardware function (afsel set, mask cleared).
void gpio_config_hw(uint32_t pin);
// Software-controlled input (dir cleared, afsel cleared, mask set).
void gpio_config_sw_in(uint32_t pin);
// Software-controlled output (dir set, afsel cleared, mask set); the pin
// drives whatever its data bit already holds.
void gpio_config_sw_out(uint32_t pin);

void gpio_set(uint32_t pin);
void gpio_clr(uint32_t pin);
// 1 when the pin's data bit is set, else 0.
int gpio_get(uint32_t pin);
