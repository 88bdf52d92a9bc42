// System configuration, flash I/O resets, chip reset and the microsecond
// delay: the ground floor of the compact clock layer.
//
// Call form of the whole layer: every trv_*_func operation (and every
// trv_mini_* entry point behind it) takes four 32-bit words and returns one,
// so that a separately loaded layer can stand in for it. An operation reads
// only the words it needs, from the first on; callers pass 0 in the rest.
#pragma once

#include <stdint.h>

#define TRV_REFERENCE_HZ 24000000u

// Masks of the flash I/O reset register, by index: flash, xD, CF,
// flash I/O controller, all.
#define TRV_RESET_FIO_MASKS 5u
extern const uint32_t trv_reset_fio_mask_table[TRV_RESET_FIO_MASKS];

uint32_t trv_get_reference_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_system_configuration_func(uint32_t, uint32_t, uint32_t, uint32_t);
// 0 to 8, or 0xffffffff (-1) for a strap combination that names no boot type.
uint32_t trv_get_boot_type_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_get_hif_type_func(uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t trv_reset_chip_func(uint32_t, uint32_t, uint32_t, uint32_t);

// Reset pulses: the part(s) held for us microseconds, released, and given
// another us microseconds to settle. Return 0.
uint32_t trv_reset_all_func(uint32_t us, uint32_t, uint32_t, uint32_t);
uint32_t trv_reset_fio_func(uint32_t us, uint32_t, uint32_t, uint32_t);
uint32_t trv_reset_cf_func(uint32_t us, uint32_t, uint32_t, uint32_t);
uint32_t trv_reset_xd_func(uint32_t us, uint32_t, uint32_t, uint32_t);
uint32_t trv_reset_flash_func(uint32_t us, uint32_t, uint32_t, uint32_t);
// index 0 to 4 of trv_reset_fio_mask_table; -1 (nothing written) otherwise.
int trv_reset_fio_register(uint32_t index, uint32_t us);

// Busy-waits us microseconds on the free-running reference counter.
int trv_hal_delay(uint32_t us);
