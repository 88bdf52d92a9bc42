// PLL programming: table search, register sequence, lock wait, HDMI
// divider, clock observation and post-scaler.
#pragma once

#include <stdint.h>

#include "firmware/hal/trv_pll.h"

// 0 programmed, unchanged, or powered down (hz 0); -1 refused, no table
// entry, or no lock.
int trv_set_pll_frequency(uint32_t id, uint32_t hz);
// Writes new (changed in place as the sequence goes) and waits for lock:
// 0 locked, -1 timed out.
int trv_set_pll_registers(uint32_t id, const trv_pll_registers* current, trv_pll_registers* new_image);
int trv_reset_pll_clock_frequency(uint32_t id);
void trv_set_hdmi_clk_div();
int trv_enable_pll_clock_observation(uint32_t id);
uint32_t trv_disable_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t);
void trv_set_post_scaler(uint32_t id, uint32_t value);
