// Entry points and per-clock operations of the compact clock layer.
#include "firmware/hal/trv_mini.h"

#include "firmware/hal/trv_divider.h"
#include "firmware/hal/trv_pll.h"
#include "firmware/hal/trv_pll_program.h"
#include "firmware/hal/trv_rct.h"
#include "firmware/hal/trv_system.h"

namespace {

// The configuration entry points take the caller's buffer as a 32-bit
// address; 0 means none was given.
uint32_t divider_configuration_into(uint32_t divider, uint32_t out)
{
    // Refused before the word is turned into a pointer, so the divider code never gets a buffer
    // made from address 0. 0xffffffff is -1 in word form.
    if (out == 0)
        return 0xffffffffu;
    // The int status crosses as an unsigned word: 0 stays 0 and -1 becomes 0xffffffff, so callers
    // must compare with those values and not test for a negative result.
    return static_cast<uint32_t>(
        trv_get_divider_configuration(divider, static_cast<trv_divider_configuration*>(trv_ptr_of(out))));
}

// PLL counterpart of divider_configuration_into. The ids passed here (6, 7 and 10) lie inside the
// state table, so with a buffer given the result is 0.
uint32_t pll_configuration_into(uint32_t pll, uint32_t out)
{
    if (out == 0)
        return 0xffffffffu;
    return static_cast<uint32_t>(trv_get_pll_configuration(pll, static_cast<trv_pll_configuration*>(trv_ptr_of(out))));
}

}  // namespace

// The three ignored words keep one signature for all the operations here. A refusal arrives as
// 0xffffffff, which is not a frequency.
uint32_t trv_set_uart_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_frequency(TRV_DIVIDER_UART, hz));
}
uint32_t trv_get_uart_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return trv_get_clock_frequency(TRV_DIVIDER_UART);
}
// The buffer must be large enough for a whole trv_divider_configuration, since a bare address
// carries no size to check.
uint32_t trv_get_uart_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return divider_configuration_into(TRV_DIVIDER_UART, out);
}

uint32_t trv_set_ssi_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_frequency(TRV_DIVIDER_SSI, hz));
}
uint32_t trv_get_ssi_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return trv_get_clock_frequency(TRV_DIVIDER_SSI);
}
uint32_t trv_get_ssi_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return divider_configuration_into(TRV_DIVIDER_SSI, out);
}

// SSI2 has a divider id of its own (4, against 3 for SSI), so the two are requested separately.
uint32_t trv_set_ssi2_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_frequency(TRV_DIVIDER_SSI2, hz));
}
uint32_t trv_get_ssi2_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return trv_get_clock_frequency(TRV_DIVIDER_SSI2);
}
uint32_t trv_get_ssi2_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return divider_configuration_into(TRV_DIVIDER_SSI2, out);
}

uint32_t trv_set_sd_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_frequency(TRV_DIVIDER_SD, hz));
}
uint32_t trv_get_sd_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return trv_get_clock_frequency(TRV_DIVIDER_SD);
}
uint32_t trv_get_sd_clock_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return divider_configuration_into(TRV_DIVIDER_SD, out);
}

// Id 7's register row has no source registers, so trv_set_clock_source refuses whatever source or
// hz is given and the caller gets 0xffffffff.
uint32_t trv_set_apb_clock_source_func(uint32_t source, uint32_t hz, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_source(7, source, hz));
}
// Reads as 0, the reference clock, for the same reason.
uint32_t trv_get_apb_clock_source_func(uint32_t, uint32_t, uint32_t, uint32_t) { return trv_get_clock_source(7); }
// Ids 6, 7 and 10 share one set of PLL registers, so this also moves the core and AHB clocks. Id 7
// divides by four times the post-scaler and the others by twice, so 60 MHz here makes both of them
// read about 120 MHz. A request of 0 powers down the PLL behind all three.
uint32_t trv_set_apb_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_pll_frequency(7, hz));
}
// The post_scaler field in the record is the effective divider, four times the register value for
// this id, while int_mult, s_mult and out_div are raw fields that count from 0.
uint32_t trv_get_apb_pll_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return pll_configuration_into(7, out);
}
uint32_t trv_get_apb_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t) { return trv_get_pll_frequency(7); }
// Not a pure read: while the PLL is unlocked, a call uses up one poll of id 7's lock counter. "Not
// yet" arrives as 0xfffffffe and "polls used up" as 0xffffffff.
uint32_t trv_get_apb_pll_lock_status_func(uint32_t, uint32_t, uint32_t, uint32_t) { return static_cast<uint32_t>(trv_get_pll_lock_status(7)); }
// Ids 6, 7 and 10 have the same observation code, so the APB, AHB and core versions of this call
// write the same value.
uint32_t trv_enable_apb_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_enable_pll_clock_observation(7));
}

// Refused like the APB version, because id 10 uses the same row without source registers.
uint32_t trv_set_ahb_clock_source_func(uint32_t source, uint32_t hz, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_source(10, source, hz));
}
uint32_t trv_get_ahb_clock_source_func(uint32_t, uint32_t, uint32_t, uint32_t) { return trv_get_clock_source(10); }
// Id 10 follows the same times-two post-scaler rule as the core id, so AHB and core read the same
// frequency after either is set. On success the clock dividers are set again from their cached
// frequencies.
uint32_t trv_set_ahb_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_pll_frequency(10, hz));
}
uint32_t trv_get_ahb_pll_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return pll_configuration_into(10, out);
}
uint32_t trv_get_ahb_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t) { return trv_get_pll_frequency(10); }
// The lock bit is the one the APB and core ids test, but the poll counter belongs to id 10 alone.
uint32_t trv_get_ahb_pll_lock_status_func(uint32_t, uint32_t, uint32_t, uint32_t) { return static_cast<uint32_t>(trv_get_pll_lock_status(10)); }
uint32_t trv_enable_ahb_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_enable_pll_clock_observation(10));
}

uint32_t trv_set_core_clock_source_func(uint32_t source, uint32_t hz, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_clock_source(6, source, hz));
}
uint32_t trv_get_core_clock_source_func(uint32_t, uint32_t, uint32_t, uint32_t) { return trv_get_clock_source(6); }
// With an empty multiplier table a new frequency is refused. Only 0, or a value within 1 Hz of the
// present one on a PLL already marked as set, returns 0.
uint32_t trv_set_core_clock_frequency_func(uint32_t hz, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_set_pll_frequency(6, hz));
}
uint32_t trv_get_core_pll_configuration_func(uint32_t out, uint32_t, uint32_t, uint32_t)
{
    return pll_configuration_into(6, out);
}
// Gives 0 while the shared PLL is stopped or powered down, so a caller that divides by this value
// must check it first.
uint32_t trv_get_core_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t) { return trv_get_pll_frequency(6); }
uint32_t trv_get_core_pll_lock_status_func(uint32_t, uint32_t, uint32_t, uint32_t) { return static_cast<uint32_t>(trv_get_pll_lock_status(6)); }
uint32_t trv_enable_core_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return static_cast<uint32_t>(trv_enable_pll_clock_observation(6));
}

// The zeros fill words that the operation ignores, so these wrappers add no checks, and a refused
// set still shows up as 0xffffffff.
uint32_t trv_mini_set_uart_clock_frequency(uint32_t hz) { return trv_set_uart_clock_frequency_func(hz, 0, 0, 0); }
uint32_t trv_mini_get_uart_clock_frequency() { return trv_get_uart_clock_frequency_func(0, 0, 0, 0); }
uint32_t trv_mini_set_ssi_clock_frequency(uint32_t hz) { return trv_set_ssi_clock_frequency_func(hz, 0, 0, 0); }
uint32_t trv_mini_get_ssi_clock_frequency() { return trv_get_ssi_clock_frequency_func(0, 0, 0, 0); }
uint32_t trv_mini_set_ssi2_clock_frequency(uint32_t hz) { return trv_set_ssi2_clock_frequency_func(hz, 0, 0, 0); }
uint32_t trv_mini_get_ssi2_clock_frequency() { return trv_get_ssi2_clock_frequency_func(0, 0, 0, 0); }
uint32_t trv_mini_set_sd_clock_frequency(uint32_t hz) { return trv_set_sd_clock_frequency_func(hz, 0, 0, 0); }
uint32_t trv_mini_get_sd_clock_frequency() { return trv_get_sd_clock_frequency_func(0, 0, 0, 0); }
// The core, AHB and APB clocks can only be read through the trv_mini_* calls; setting them takes
// the *_func operations above.
uint32_t trv_mini_get_core_clock_frequency() { return trv_get_core_clock_frequency_func(0, 0, 0, 0); }
uint32_t trv_mini_get_ahb_clock_frequency() { return trv_get_ahb_clock_frequency_func(0, 0, 0, 0); }
uint32_t trv_mini_get_apb_clock_frequency() { return trv_get_apb_clock_frequency_func(0, 0, 0, 0); }
uint32_t trv_mini_reset_all(uint32_t us) { return trv_reset_all_func(us, 0, 0, 0); }
uint32_t trv_mini_get_boot_type() { return trv_get_boot_type_func(0, 0, 0, 0); }
uint32_t trv_mini_get_system_configuration() { return trv_get_system_configuration_func(0, 0, 0, 0); }
