// Integer clock dividers of the compact clock layer: ids 0 to 12, each a
// register word of 1 to 65535 dividing a reference frequency.
#pragma once

#include <stdint.h>

#define TRV_DIVIDER_COUNT 13u

// Divider ids with a named clock.
#define TRV_DIVIDER_UART 0u
#define TRV_DIVIDER_SSI 3u
#define TRV_DIVIDER_SSI2 4u
#define TRV_DIVIDER_SD 8u

struct trv_divider_configuration {
    uint32_t reference_freq;
    uint32_t divider;  // the register word, doubled for divider 6
};

// RCT offset of each divider's register; TRV_NO_REGISTER for divider 7.
extern const uint32_t trv_divider_address_offset_table[TRV_DIVIDER_COUNT];
// Last requested (or initialised) frequency of each divider; 0: none.
extern uint32_t trv_clock_frequency_table[TRV_DIVIDER_COUNT];

uint32_t trv_get_reference_clock_frequency_for_divider(uint32_t id);
uint32_t trv_get_clock_frequency(uint32_t id);
uint32_t trv_init_clock_frequency_table(uint32_t id);
// 0, or -1 when refused (nothing written, cache unchanged).
int trv_set_clock_frequency(uint32_t id, uint32_t hz);
int trv_reset_clock_frequency(uint32_t id);
int trv_get_divider_configuration(uint32_t id, trv_divider_configuration* out);
int trv_reset_all_clock_dividers();
