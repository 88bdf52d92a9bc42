// The face of the compact clock layer: the trv_mini_* entry points that the
// chip-control helpers call, and the per-clock operations that bind a named
// clock to its divider or PLL id. All keep the layer's four-word call form.
#pragma once

#include <stdint.h>

// Per-clock operations (four words in, one out; unused words are ignored).
// Output records travel as words: see trv_word_of() in hal/trv_rct.h.
uint32_t trv_set_uart_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_uart_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_uart_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_ssi_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ssi_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ssi_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_ssi2_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ssi2_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ssi2_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_sd_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_sd_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_sd_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_apb_clock_source_func(uint32_t source, uint32_t hz, uint32_t, uint32_t);
uint32_t trv_get_apb_clock_source_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_apb_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_apb_pll_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_apb_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_apb_pll_lock_status_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_enable_apb_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_ahb_clock_source_func(uint32_t source, uint32_t hz, uint32_t, uint32_t);
uint32_t trv_get_ahb_clock_source_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_ahb_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ahb_pll_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ahb_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_ahb_pll_lock_status_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_enable_ahb_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_core_clock_source_func(uint32_t source, uint32_t hz, uint32_t, uint32_t);
uint32_t trv_get_core_clock_source_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_set_core_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_core_pll_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_core_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_core_pll_lock_status_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_enable_core_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t);

// Entry points of the built-in layer, called by the chip-control helpers.
// Each passes its one word (or none) and zeros, and returns the result of
// the operation behind it unchanged.
uint32_t trv_mini_set_uart_clock_frequency(uint32_t hz);
uint32_t trv_mini_get_uart_clock_frequency();
uint32_t trv_mini_set_ssi_clock_frequency(uint32_t hz);
uint32_t trv_mini_get_ssi_clock_frequency();
uint32_t trv_mini_set_ssi2_clock_frequency(uint32_t hz);
uint32_t trv_mini_get_ssi2_clock_frequency();
uint32_t trv_mini_set_sd_clock_frequency(uint32_t hz);
uint32_t trv_mini_get_sd_clock_frequency();
uint32_t trv_mini_get_core_clock_frequency();
uint32_t trv_mini_get_ahb_clock_frequency();
uint32_t trv_mini_get_apb_clock_frequency();
uint32_t trv_mini_reset_all(uint32_t us);
uint32_t trv_mini_get_boot_type();
uint32_t trv_mini_get_system_configuration();
