// PLL model of the compact clock layer: register rows, state table, lock
// bits, multiplier tables, frequency calculation, clock sources, lock status
// and the multiplier-table search.
//
// PLL ids 0 to 16. Ids 0 to 11 have a register row (several share one PLL
// and differ in the post-scaler rule); ids 12 to 16 have only a state row,
// a lock bit and an observation code, and read as a stopped PLL.
#pragma once

#include <stdint.h>

#define TRV_PLL_COUNT 17u
#define TRV_PLL_ROWS 12u

// Control word fields.
#define TRV_PLL_CTRL_PULSE 0x1u
#define TRV_PLL_CTRL_FRAC_EN 0x8u
#define TRV_PLL_CTRL_STOP 0x10u
#define TRV_PLL_CTRL_POWER_DOWN 0x20u
#define TRV_PLL_CTRL_SET 0x100000u
#define TRV_PLL_CTRL_S(c) (((c) >> 12) & 0xfu)
#define TRV_PLL_CTRL_O(c) (((c) >> 16) & 0xfu)
#define TRV_PLL_CTRL_M(c) (((c) >> 24) & 0x7fu)

struct trv_pll_registers {
    uint32_t ctrl;
    uint32_t ctrl2;
    uint32_t ctrl3;
    uint32_t frac;  // signed fraction of the multiplier, units of 2^-32
    uint32_t pre_scaler;
    uint32_t post_scaler;
};

// RCT offsets of one PLL's registers; TRV_NO_REGISTER where it has none.
struct trv_pll_address_offsets {
    uint32_t ctrl;
    uint32_t ctrl2;
    uint32_t ctrl3;
    uint32_t frac;
    uint32_t pre_scaler;
    uint32_t post_scaler;
    uint32_t src_enable;
    uint32_t src_alt;
    uint32_t src_select;
};

struct trv_pll_state {
    uint32_t source_freq;
    uint32_t last_freq;
    uint32_t frac_mode;  // bit 0: program in fractional mode
    uint32_t lock_counter;
};

struct trv_pll_configuration {
    uint32_t frac_en;
    uint32_t int_mult;
    uint32_t s_mult;
    uint32_t out_div;
    uint32_t frac;
    uint32_t pre_scaler;
    uint32_t post_scaler;
    uint32_t clock_source;
    uint32_t lock_counter;
};

// One multiplier setting: ratio = output / pre-scaled input; packed holds
// M in bits 0-6, S in 7-10, O in 11-14 and the post-scaler in 15-30.
struct __attribute__((packed, aligned(4))) trv_pll_multiplier_entry {
    double ratio;
    uint32_t packed;
};
static_assert(sizeof(trv_pll_multiplier_entry) == 12, "multiplier entries are 12 bytes");

extern const trv_pll_address_offsets trv_pll_address_offset_table[TRV_PLL_ROWS];
extern const uint32_t trv_pll_lock_mask_table[TRV_PLL_COUNT];
extern trv_pll_state trv_pll_state_table[TRV_PLL_COUNT];

// The multiplier tables, sorted by ascending ratio. This build carries no
// entries; the words below point at the built-in (empty) tables, and a board
// bring-up or a test may point them at tables of its own.
extern const trv_pll_multiplier_entry* trv_vout_multiplier_table;     // PLL 1
extern uint32_t trv_vout_multiplier_table_size;
extern const trv_pll_multiplier_entry* trv_sensor_multiplier_table;   // PLL 2
extern uint32_t trv_sensor_multiplier_table_size;
extern const trv_pll_multiplier_entry* trv_pll_multiplier_table;      // every other PLL
extern uint32_t trv_pll_multiplier_table_size;

// The register row of a PLL id, or nullptr for ids without registers.
const trv_pll_address_offsets* trv_pll_row(uint32_t id);

// The post-scaler that id's output sees behind a post-scaler register
// value (16 bits): fixed 2 for PLL 4, x2 for 6 and 10, x4 for 7, x3 for 15,
// the HDMI divider for 11, the value itself for the rest.
uint32_t trv_pll_effective_post_scaler(uint32_t id, uint32_t post);

// Fills out by the register read with the per-id post-scaler rule; 0, or
// -1 for an id without registers (out then reads as a stopped PLL).
int trv_get_pll_registers(uint32_t id, trv_pll_registers* out);
uint32_t trv_get_reference_clock_frequency_for_pll(uint32_t id);
uint32_t trv_calculate_pll_frequency(uint32_t id, const trv_pll_registers* image);
uint32_t trv_get_pll_frequency(uint32_t id);
uint32_t trv_get_pll_frequency_without_postscaler(uint32_t id);
uint32_t trv_get_clock_source(uint32_t id);
int trv_set_clock_source(uint32_t id, uint32_t source, uint32_t hz);
uint32_t trv_init_pll_state_table(uint32_t id);
int trv_get_pll_configuration(uint32_t id, trv_pll_configuration* out);
// 0 locked, -2 not locked yet, -1 polls used up (or no such PLL).
int trv_get_pll_lock_status(uint32_t id);
uint32_t trv_calculate_pll_fractional_change_limit(uint32_t id, const trv_pll_registers* image);
uint32_t trv_search_pll_multiplier_table(double ratio, uint32_t count, const trv_pll_multiplier_entry* table);
